-- What the tool may do: read the three tables, write the three date columns
-- of the copies and the cataloguing date. Nothing else. Run in the library
-- database, after the tables exist, as root or the database's owner (with
-- GRANT OPTION).
GRANT SELECT ON lib_bianma TO 'zentor_clerk'@'%';
GRANT SELECT ON lib_tiaoma TO 'zentor_clerk'@'%';
GRANT SELECT ON lib_cunfang TO 'zentor_clerk'@'%';
GRANT UPDATE (bm_date) ON lib_bianma TO 'zentor_clerk'@'%';
GRANT UPDATE (tm_initdate, tm_logdate, tm_yydate) ON lib_tiaoma TO 'zentor_clerk'@'%';
