-- The journal of corrections shared by every desk, in PostgreSQL (the
-- library database, EUC_CN like the catalogue). Run once by the database's
-- owner, who then gives the clerk role its rights on the two tables
-- (scripts/rights/postgresql-journal-grants.sql). zentor-admin journal setup
-- runs this file's statements; each ends with ";" at the end of a line.
--
-- zentor_journal_entry: one correction, undo or redo. id is the server's;
-- entry_uid is the UUID the desk gave it, so that a desk's local entries
-- copied in twice are recognised. batch_uid is the batch an entry was made
-- in (null for none). Dates are kept as the text the server gave
-- for them, exactly. kind: 0 correction, 1 undo, 2 redo. The steps: 0 not
-- chosen, 1 unknown (ran, outcome not recorded), 2 applied, 3 failed.
create table zentor_journal_entry (
  id bigint generated always as identity constraint pk_zentor_journal_entry primary key,
  entry_uid varchar(40) not null constraint uq_zentor_journal_entry_uid unique,
  at_utc varchar(32) not null,
  computer varchar(255) not null,
  os_user varchar(255) not null,
  data_source varchar(255) not null,
  book_code varchar(40) not null,
  barcode varchar(40) not null,
  title varchar(400) not null,
  kind smallint not null,
  new_date varchar(10),
  catalogue_date smallint not null,
  initial_registration_date smallint not null,
  shelving_date smallint not null,
  all_copies smallint not null,
  undoes bigint,
  undone_by bigint,
  catalogue_step smallint not null,
  copy_step smallint not null,
  old_catalogue_date varchar(40),
  new_catalogue_date varchar(40),
  catalogue_left_alone smallint not null default 0,
  copy_rows integer not null,
  left_alone_rows integer not null default 0,
  message varchar(2000),
  batch_uid varchar(40),
  constraint ck_zentor_journal_entry_kind check (kind between 0 and 2),
  constraint ck_zentor_journal_entry_cd check (catalogue_date in (0, 1)),
  constraint ck_zentor_journal_entry_ird check (initial_registration_date in (0, 1)),
  constraint ck_zentor_journal_entry_sd check (shelving_date in (0, 1)),
  constraint ck_zentor_journal_entry_ac check (all_copies in (0, 1)),
  constraint ck_zentor_journal_entry_cs check (catalogue_step between 0 and 3),
  constraint ck_zentor_journal_entry_cps check (copy_step between 0 and 3),
  constraint ck_zentor_journal_entry_cla check (catalogue_left_alone in (0, 1))
);
create index ix_zentor_journal_entry_source on zentor_journal_entry (data_source, id);
create index ix_zentor_journal_entry_book on zentor_journal_entry (book_code, id);
-- The history window's "this computer" list, newest first, however many
-- entries other desks made since.
create index ix_zentor_journal_entry_computer on zentor_journal_entry (computer, id);
-- The entries of one batch, read together by the history window and its undo.
create index ix_zentor_journal_entry_batch on zentor_journal_entry (batch_uid, id);
-- zentor_journal_row: one copy row an entry covers, its dates as found
-- (init_before, log_before) and as written. fate: 0 written, 1 left alone
-- (changed by someone since), 2 gone, 3 already there.
create table zentor_journal_row (
  entry_id bigint not null constraint fk_zentor_journal_row_entry references zentor_journal_entry (id),
  seq integer not null,
  barcode varchar(40) not null,
  init_before varchar(40),
  log_before varchar(40),
  init_written varchar(40),
  log_written varchar(40),
  fate smallint not null,
  constraint pk_zentor_journal_row primary key (entry_id, seq),
  constraint ck_zentor_journal_row_fate check (fate between 0 and 3)
);
create index ix_zentor_journal_row_barcode on zentor_journal_row (barcode);
