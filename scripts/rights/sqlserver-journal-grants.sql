-- SQL Server (T-SQL). Not tested here: no SQL Server runs in this project's
-- suite. What the clerk may do with the journal of corrections shared by
-- every desk (scripts/schema/journal-sqlserver.sql and its version 2,
-- journal-sqlserver-2.sql): read its tables and write them only through the
-- journal's procedures, which check every change; the REVOKE takes back what
-- version 1's grants gave. Run in the library database as a member of
-- db_owner, after zentor-admin journal setup and once the user of
-- scripts/rights/sqlserver.sql exists.
REVOKE INSERT, UPDATE, DELETE ON dbo.zentor_journal_entry FROM zentor_clerk;
REVOKE INSERT, UPDATE, DELETE ON dbo.zentor_journal_row FROM zentor_clerk;
GRANT SELECT ON dbo.zentor_journal_entry TO zentor_clerk;
GRANT SELECT ON dbo.zentor_journal_row TO zentor_clerk;
GRANT SELECT ON dbo.zentor_journal_version TO zentor_clerk;
GRANT EXECUTE ON dbo.zentor_journal_add TO zentor_clerk;
GRANT EXECUTE ON dbo.zentor_journal_add_rows TO zentor_clerk;
GRANT EXECUTE ON dbo.zentor_journal_set_step TO zentor_clerk;
GRANT EXECUTE ON dbo.zentor_journal_set_outcome TO zentor_clerk;
GRANT EXECUTE ON dbo.zentor_journal_set_undone TO zentor_clerk;
