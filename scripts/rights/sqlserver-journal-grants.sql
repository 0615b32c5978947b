-- SQL Server (T-SQL). Not tested here: no SQL Server runs in this project's
-- suite. What the tool may do with the journal of corrections shared by
-- every desk (scripts/schema/journal-sqlserver.sql): add entries and their
-- rows, read them, and record how an entry's statements ended and what
-- became of a row. No DELETE, no UPDATE of what an entry replaced or wrote.
-- Run in the library database as a member of db_owner, after the tables
-- exist and the user of scripts/rights/sqlserver.sql does.
GRANT SELECT, INSERT ON dbo.zentor_journal_entry TO zentor_clerk;
GRANT SELECT, INSERT ON dbo.zentor_journal_row TO zentor_clerk;
GRANT UPDATE (catalogue_step, copy_step, undone_by, message, catalogue_left_alone, copy_rows, left_alone_rows) ON dbo.zentor_journal_entry TO zentor_clerk;
GRANT UPDATE (fate) ON dbo.zentor_journal_row TO zentor_clerk;
