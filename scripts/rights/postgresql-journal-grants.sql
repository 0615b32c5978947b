-- What the clerk's login may do with the journal of corrections shared by
-- every desk (scripts/schema/journal-postgresql.sql and its version 2,
-- journal-postgresql-2.sql): read its tables, and add entries and record
-- their outcomes through the journal's functions, which check every change.
-- No INSERT, UPDATE or DELETE of the tables: nothing of an entry can be
-- written but what the functions allow. Run as the tables' owner in the
-- library database, after zentor-admin journal setup (tables made anew need
-- their grants again). The functions' EXECUTE is taken from PUBLIC by the
-- schema script.
GRANT SELECT ON zentor_journal_entry, zentor_journal_row, zentor_journal_version TO zentor_clerk;
GRANT EXECUTE ON FUNCTION zentor_journal_add(varchar, varchar, varchar, varchar, varchar, varchar, varchar, varchar, integer, varchar, integer, integer, integer, integer, bigint, integer, integer, varchar, varchar, integer, integer, integer, varchar, varchar, text, integer) TO zentor_clerk;
GRANT EXECUTE ON FUNCTION zentor_journal_add_rows(bigint, varchar, integer, text, integer) TO zentor_clerk;
GRANT EXECUTE ON FUNCTION zentor_journal_set_step(bigint, integer, integer, varchar) TO zentor_clerk;
GRANT EXECUTE ON FUNCTION zentor_journal_set_outcome(bigint, integer, integer, integer, text, integer) TO zentor_clerk;
GRANT EXECUTE ON FUNCTION zentor_journal_set_undone(bigint, bigint) TO zentor_clerk;
