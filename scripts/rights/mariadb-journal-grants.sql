-- What the clerk's login may do with the journal of corrections shared by
-- every desk (scripts/schema/journal-mariadb.sql and its version 2,
-- journal-mariadb-2.sql): read its tables, and add entries and record their
-- outcomes through the journal's procedures, which check every change. No
-- INSERT, UPDATE or DELETE of the tables: nothing of an entry can be written
-- but what the procedures allow. Run in the library database, after
-- zentor-admin journal setup, as root or the database's owner (with GRANT
-- OPTION). The REVOKE lines take back what version 1's grants gave (and do
-- nothing where they gave nothing: each follows a GRANT on the same table;
-- the table's UPDATE goes with its columns' UPDATE).
GRANT SELECT ON zentor_journal_entry TO 'zentor_clerk'@'%';
GRANT SELECT ON zentor_journal_row TO 'zentor_clerk'@'%';
GRANT SELECT ON zentor_journal_version TO 'zentor_clerk'@'%';
REVOKE INSERT, UPDATE, DELETE ON zentor_journal_entry FROM 'zentor_clerk'@'%';
REVOKE INSERT, UPDATE, DELETE ON zentor_journal_row FROM 'zentor_clerk'@'%';
GRANT EXECUTE ON PROCEDURE zentor_journal_add TO 'zentor_clerk'@'%';
GRANT EXECUTE ON PROCEDURE zentor_journal_add_rows TO 'zentor_clerk'@'%';
GRANT EXECUTE ON PROCEDURE zentor_journal_set_step TO 'zentor_clerk'@'%';
GRANT EXECUTE ON PROCEDURE zentor_journal_set_outcome TO 'zentor_clerk'@'%';
GRANT EXECUTE ON PROCEDURE zentor_journal_set_undone TO 'zentor_clerk'@'%';
