-- SQL Server (T-SQL). Not tested here: no SQL Server runs in this project's
-- suite. Run in the library database as a member of db_owner (the login needs
-- a server administrator). Choose the name and the password.
CREATE LOGIN zentor_clerk WITH PASSWORD = 'choose-a-password', CHECK_POLICY = ON;
CREATE USER zentor_clerk FOR LOGIN zentor_clerk;
GRANT SELECT ON dbo.lib_bianma TO zentor_clerk;
GRANT SELECT ON dbo.lib_tiaoma TO zentor_clerk;
GRANT SELECT ON dbo.lib_cunfang TO zentor_clerk;
GRANT UPDATE (bm_date) ON dbo.lib_bianma TO zentor_clerk;
GRANT UPDATE (tm_initdate, tm_logdate, tm_yydate) ON dbo.lib_tiaoma TO zentor_clerk;
-- The journal of corrections in the library database has its rights in
-- sqlserver-journal-grants.sql, run once its tables exist.
