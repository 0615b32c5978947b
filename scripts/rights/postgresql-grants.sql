-- What the tool may do: read the three tables, write the three date columns
-- of the copies and the cataloguing date. Nothing else. Run as the tables'
-- owner in the library database, after the tables exist (a table made anew
-- needs its grants again).
GRANT SELECT ON lib_bianma, lib_tiaoma, lib_cunfang TO zentor_clerk;
GRANT UPDATE (bm_date) ON lib_bianma TO zentor_clerk;
GRANT UPDATE (tm_initdate, tm_logdate, tm_yydate) ON lib_tiaoma TO zentor_clerk;
