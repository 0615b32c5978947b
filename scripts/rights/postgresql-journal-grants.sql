-- What the tool may do with the journal of corrections shared by every desk
-- (scripts/schema/journal-postgresql.sql): add entries and their rows, read
-- them, and record how an entry's statements ended (its steps, the undo that
-- took it back, the message, the counts) and what became of a row. Nothing
-- else: no DELETE, no UPDATE of what an entry replaced or wrote, of who made
-- it or when. Run as the tables' owner in the library database, after the
-- tables exist (tables made anew need their grants again).
GRANT SELECT, INSERT ON zentor_journal_entry, zentor_journal_row TO zentor_clerk;
GRANT UPDATE (catalogue_step, copy_step, undone_by, message, catalogue_left_alone, copy_rows, left_alone_rows) ON zentor_journal_entry TO zentor_clerk;
GRANT UPDATE (fate) ON zentor_journal_row TO zentor_clerk;
-- The server numbers the entries from this sequence: an INSERT needs no right
-- on it, reading back the number it took with currval() or lastval() needs
-- SELECT (USAGE would let the role draw numbers with nextval() as well).
GRANT SELECT ON SEQUENCE zentor_journal_entry_id_seq TO zentor_clerk;
