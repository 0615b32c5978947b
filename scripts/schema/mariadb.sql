-- The catalogue's three tables in MariaDB (a database in the gbk character
-- set): the benchmark library and the tests are made from this file. The
-- initial-registration date is a date, the other two datetime.
create table lib_bianma (bm_code integer primary key, bm_name varchar(200), bm_bookid varchar(40), bm_bookno varchar(40), bm_author varchar(100), bm_date datetime) character set gbk;
create table lib_cunfang (cf_id integer, cf_place char(20)) character set gbk;
create table lib_tiaoma (tm_code integer not null, tm_barcode char(9), tm_mark char(1), tm_place integer, tm_logdate datetime, tm_initdate date, tm_yydate datetime) character set gbk;
create index ix_tiaoma_barcode on lib_tiaoma(tm_barcode);
create index ix_tiaoma_code on lib_tiaoma(tm_code);
create index ix_cunfang_id on lib_cunfang(cf_id);
