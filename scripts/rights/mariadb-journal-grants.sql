-- What the tool may do with the journal of corrections shared by every desk
-- (scripts/schema/journal-mariadb.sql): add entries and their rows, read
-- them, and record how an entry's statements ended (its steps, the undo that
-- took it back, the message, the counts) and what became of a row. Nothing
-- else: no DELETE, no UPDATE of what an entry replaced or wrote, of who made
-- it or when. Run in the library database, after the tables exist, as root or
-- the database's owner (with GRANT OPTION).
GRANT SELECT, INSERT ON zentor_journal_entry TO 'zentor_clerk'@'%';
GRANT SELECT, INSERT ON zentor_journal_row TO 'zentor_clerk'@'%';
GRANT UPDATE (catalogue_step, copy_step, undone_by, message, catalogue_left_alone, copy_rows, left_alone_rows) ON zentor_journal_entry TO 'zentor_clerk'@'%';
GRANT UPDATE (fate) ON zentor_journal_row TO 'zentor_clerk'@'%';
