-- Version 2 of the shared journal in SQLite, after journal-sqlite.sql
-- (version 1, the tables), on a new journal or on one made before; every
-- entry is kept. SQLite has no logins and no rights: whoever may write the
-- file may write the journal, and db_login stays empty. The columns are
-- those of the servers' version 2 (scripts/schema/journal-postgresql-2.sql
-- tells what they hold).
create table zentor_journal_version (
  version integer not null primary key
);
alter table zentor_journal_entry add column db_login varchar(255);
alter table zentor_journal_entry add column desk_at_utc varchar(32);
alter table zentor_journal_entry add column rows_added integer not null default 0;
alter table zentor_journal_entry add column sealed_rows integer;
alter table zentor_journal_entry add column open_token varchar(40);
alter table zentor_journal_entry add column outcome_recorded smallint not null default 0;
update zentor_journal_entry set desk_at_utc = at_utc, outcome_recorded = 1,
  rows_added = (select count(*) from zentor_journal_row r where r.entry_id = zentor_journal_entry.id),
  sealed_rows = (select count(*) from zentor_journal_row r where r.entry_id = zentor_journal_entry.id);
-- A take-back asks of a later entry only which of its own copies that entry
-- wrote: one probe per copy, however many rows the later entry has.
create index ix_zentor_journal_row_entry_barcode on zentor_journal_row (entry_id, barcode);
insert into zentor_journal_version (version) values (2);
