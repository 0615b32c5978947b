-- The catalogue's three tables in SQLite: the demo library, the benchmark
-- library and the tests are made from this file.
create table lib_bianma (bm_code integer primary key, bm_name varchar(200), bm_bookid varchar(40), bm_bookno varchar(40), bm_author varchar(100), bm_date datetime);
create table lib_cunfang (cf_id integer, cf_place char(20));
create table lib_tiaoma (tm_code integer not null, tm_barcode char(9), tm_mark char(1), tm_place integer, tm_logdate datetime, tm_initdate datetime, tm_yydate datetime);
create index ix_tiaoma_barcode on lib_tiaoma(tm_barcode);
create index ix_tiaoma_code on lib_tiaoma(tm_code);
create index ix_cunfang_id on lib_cunfang(cf_id);
