-- Version 2 of the shared journal in MariaDB or MySQL: the server's record.
-- Run by the tables' owner after journal-mariadb.sql (version 1, the tables),
-- on a new journal or on one made before; every entry is kept.
-- zentor-admin journal setup runs it; by hand:
--   mariadb -u owner library < journal-mariadb-2.sql
-- then the grants (scripts/rights/mariadb-journal-grants.sql), which also
-- take back the rights version 1 gave the clerk to write the tables.
--
-- From this version on the clerk's login writes nothing of the tables
-- itself: it reads them and calls the procedures below, which run with the
-- owner's rights (SQL SECURITY DEFINER) and check each change. The server
-- sets who made an entry (db_login: the login and the host the server saw,
-- USER()) and when (at_utc: the server's clock); the computer and the
-- operating-system user stay the desk's own claim, and so does desk_at_utc,
-- the desk's clock. An entry is sealed when its last rows are added: from
-- then on nothing of it changes but, once each, a pending step's outcome (by
-- the login that made it), what its statements found: an undo's or redo's
-- counts and fates, a correction's fates and count of rows left alone while
-- a step of it is pending (the same login), and undone_by (to an undo or redo
-- of the same record that names it). sealed_rows is the number of rows it
-- was sealed with; outcome_recorded 1 once what its statements found can
-- change no more. A procedure gives its answer as a result set.
-- Each statement may run again after one that failed (MariaDB makes no
-- transaction of them): a second run finishes what the first began.
create table if not exists zentor_journal_version (
  version integer not null primary key
) engine=InnoDB;
alter table zentor_journal_entry add column if not exists db_login varchar(255),
  add column if not exists desk_at_utc varchar(32), add column if not exists rows_added integer not null default 0,
  add column if not exists sealed_rows integer, add column if not exists open_token varchar(40),
  add column if not exists outcome_recorded smallint not null default 0;
-- Entries made before: sealed as they stand, their outcomes final.
update zentor_journal_entry e
  left join (select entry_id, count(*) as n from zentor_journal_row group by entry_id) r on r.entry_id = e.id
  set e.desk_at_utc = e.at_utc, e.outcome_recorded = 1, e.rows_added = coalesce(r.n, 0),
      e.sealed_rows = coalesce(r.n, 0)
  where e.sealed_rows is null and e.db_login is null;
-- A take-back asks of a later entry only which of its own copies that entry
-- wrote: one probe per copy, however many rows the later entry has.
create index if not exists ix_zentor_journal_row_entry_barcode on zentor_journal_row (entry_id, barcode);
delimiter //
-- Seals an entry: checks that a correction's rows are as many as it says.
-- Called by the two procedures that add rows only.
create or replace procedure zentor_journal_seal_entry(in p_entry bigint)
sql security definer
begin
  declare v_kind smallint;
  declare v_copy_step smallint;
  declare v_copy_rows integer;
  declare v_added integer;
  select kind, copy_step, copy_rows, rows_added into v_kind, v_copy_step, v_copy_rows, v_added
  from zentor_journal_entry where id = p_entry for update;
  if v_kind = 0 and v_copy_step <> 0 and v_copy_rows <> v_added then
    signal sqlstate '45000' set message_text = 'zentor_journal_add: a correction''s rows are not as many as it says';
  end if;
  update zentor_journal_entry set sealed_rows = rows_added, open_token = null where id = p_entry;
end//
-- Adds an entry; the rows (a JSON array of [barcode, init_before,
-- log_before, init_written, log_written, fate]) are its first or all. When
-- p_complete is 1 the entry is sealed at once and no token is given; else
-- the token lets this session add the rest (zentor_journal_add_rows) before
-- it commits. The result: entry_id, entry_token.
create or replace procedure zentor_journal_add(in p_uid varchar(40), in p_desk_at varchar(32), in p_computer varchar(255),
  in p_os_user varchar(255), in p_data_source varchar(255), in p_book_code varchar(40), in p_barcode varchar(40),
  in p_title varchar(400), in p_kind integer, in p_new_date varchar(10), in p_catalogue_date integer,
  in p_initial_registration_date integer, in p_shelving_date integer, in p_all_copies integer,
  in p_undoes bigint, in p_catalogue_step integer, in p_copy_step integer, in p_old_catalogue_date varchar(40),
  in p_new_catalogue_date varchar(40), in p_catalogue_left_alone integer, in p_copy_rows integer,
  in p_left_alone_rows integer, in p_message varchar(2000), in p_batch_uid varchar(40), in p_rows longtext,
  in p_complete integer)
sql security definer
begin
  declare v_id bigint;
  declare v_token varchar(40) default null;
  declare v_target_kind smallint default null;
  declare v_target_book varchar(40) default null;
  if p_kind not in (0, 1, 2) then
    signal sqlstate '45000' set message_text = 'zentor_journal_add: kind is none of 0, 1, 2';
  end if;
  if p_kind = 0 and p_undoes is not null then
    signal sqlstate '45000' set message_text = 'zentor_journal_add: a correction takes nothing back';
  end if;
  -- An undo or redo names what it takes back (copied in from a desk, the
  -- entry may be elsewhere: no number).
  if p_kind <> 0 and p_undoes is not null then
    select kind, book_code into v_target_kind, v_target_book from zentor_journal_entry where id = p_undoes;
    if v_target_kind is null or v_target_book <> p_book_code
       or not ((p_kind = 1 and v_target_kind in (0, 2)) or (p_kind = 2 and v_target_kind = 1)) then
      signal sqlstate '45000' set message_text = 'zentor_journal_add: the entry to take back is no entry of this record this can take back';
    end if;
  end if;
  if p_complete = 0 then
    set v_token = md5(concat(uuid(), rand(), connection_id()));
  end if;
  insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title,
    kind, new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, undone_by,
    catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, catalogue_left_alone, copy_rows,
    left_alone_rows, message, batch_uid, db_login, desk_at_utc, rows_added, sealed_rows, open_token,
    outcome_recorded)
  values (p_uid, concat(date_format(utc_timestamp(3), '%Y-%m-%dT%H:%i:%s.'), lpad(floor(microsecond(utc_timestamp(3)) / 1000), 3, '0'), 'Z'),
    p_computer, p_os_user, p_data_source, p_book_code, p_barcode, p_title, p_kind, p_new_date, p_catalogue_date,
    p_initial_registration_date, p_shelving_date, p_all_copies, p_undoes, null, p_catalogue_step, p_copy_step,
    p_old_catalogue_date, p_new_catalogue_date, p_catalogue_left_alone, p_copy_rows, p_left_alone_rows,
    p_message, p_batch_uid, user(), p_desk_at, 0, null, v_token,
    case when p_kind = 0 then case when p_catalogue_step = 1 or p_copy_step = 1 then 0 else 1 end
      when p_catalogue_step <> 1 and p_copy_step <> 1 and (p_catalogue_step in (2, 3) or p_copy_step in (2, 3))
      then 1 else 0 end);
  set v_id = last_insert_id();
  insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written, fate)
  select v_id, r.n - 1, r.barcode, r.init_before, r.log_before, r.init_written, r.log_written, r.fate
  from json_table(coalesce(p_rows, '[]'), '$[*]' columns (n for ordinality, barcode varchar(40) path '$[0]',
    init_before varchar(40) path '$[1]', log_before varchar(40) path '$[2]', init_written varchar(40) path '$[3]',
    log_written varchar(40) path '$[4]', fate smallint path '$[5]')) r;
  update zentor_journal_entry set rows_added = (select count(*) from zentor_journal_row where entry_id = v_id)
  where id = v_id;
  if p_complete <> 0 then
    call zentor_journal_seal_entry(v_id);
  end if;
  select v_id as entry_id, v_token as entry_token;
end//
-- Adds rows to an entry this session is adding (its token), numbered from
-- p_first, which must follow the rows it has; p_complete 1 seals it.
create or replace procedure zentor_journal_add_rows(in p_entry bigint, in p_token varchar(40), in p_first integer,
  in p_rows longtext, in p_complete integer)
sql security definer
begin
  declare v_token varchar(40) default null;
  declare v_added integer default null;
  declare v_sealed integer default null;
  select open_token, rows_added, sealed_rows into v_token, v_added, v_sealed
  from zentor_journal_entry where id = p_entry for update;
  if v_token is null or p_token is null or v_token <> p_token or v_sealed is not null then
    signal sqlstate '45000' set message_text = 'zentor_journal_add_rows: the entry is sealed or not being added';
  end if;
  if p_first <> v_added then
    signal sqlstate '45000' set message_text = 'zentor_journal_add_rows: the rows do not follow the entry''s rows';
  end if;
  insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written, fate)
  select p_entry, p_first + r.n - 1, r.barcode, r.init_before, r.log_before, r.init_written, r.log_written, r.fate
  from json_table(coalesce(p_rows, '[]'), '$[*]' columns (n for ordinality, barcode varchar(40) path '$[0]',
    init_before varchar(40) path '$[1]', log_before varchar(40) path '$[2]', init_written varchar(40) path '$[3]',
    log_written varchar(40) path '$[4]', fate smallint path '$[5]')) r;
  update zentor_journal_entry set rows_added = rows_added + row_count() where id = p_entry;
  if p_complete <> 0 then
    call zentor_journal_seal_entry(p_entry);
  end if;
end//
-- Records how a step ended: once, from pending (1) to applied (2) or failed
-- (3), by the login that made the entry. p_step: 0 the catalogue's, 1 the
-- copies'.
create or replace procedure zentor_journal_set_step(in p_entry bigint, in p_step integer, in p_state integer,
  in p_message varchar(2000))
sql security definer
begin
  declare v_sealed integer default null;
  declare v_login varchar(255) default null;
  declare v_now smallint default null;
  select sealed_rows, db_login, case when p_step = 0 then catalogue_step else copy_step end
  into v_sealed, v_login, v_now from zentor_journal_entry where id = p_entry for update;
  if v_sealed is null then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_step: no such sealed entry';
  end if;
  if v_login is null or v_login <> user() then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_step: the entry was made by another login';
  end if;
  if p_state not in (2, 3) or v_now <> 1 then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_step: the step is not pending, or the state is no outcome';
  end if;
  if p_step = 0 then
    update zentor_journal_entry set catalogue_step = p_state, message = coalesce(nullif(p_message, ''), message)
    where id = p_entry;
  else
    update zentor_journal_entry set copy_step = p_state, message = coalesce(nullif(p_message, ''), message)
    where id = p_entry;
  end if;
  -- A correction's last step closes its outcome as it stands: as planned,
  -- unless its outcome was recorded before.
  update zentor_journal_entry set outcome_recorded = 1
  where id = p_entry and kind = 0 and outcome_recorded = 0 and catalogue_step <> 1 and copy_step <> 1;
end//
-- Records what an entry found when its statements ran: the counts and the
-- fates of rows, once, by the login that made it, while its outcome is open;
-- p_final 0 leaves it open for more fates. p_fates is a JSON array of [seq,
-- fate] or [seq, fate, held init, held log]: a row an undo or redo left alone
-- (1) or found gone (2) keeps as found what it holds after the statements;
-- [-1, held] is the record's date when the catalogue step left it alone. A
-- correction's outcome is open while a step of it is pending (its last step
-- closes it as planned): it takes fates and how many rows were left alone,
-- no held value, its count of copy rows as sealed. No other row, fate or
-- value is taken.
-- zentor-admin journal setup makes this and the other procedures again on a
-- journal of this version made before.
create or replace procedure zentor_journal_set_outcome(in p_entry bigint, in p_catalogue_left_alone integer,
  in p_copy_rows integer, in p_left_alone_rows integer, in p_fates longtext, in p_final integer)
sql security definer
begin
  declare v_sealed integer default null;
  declare v_login varchar(255) default null;
  declare v_kind smallint default null;
  declare v_recorded smallint default null;
  declare v_copy_rows integer default null;
  declare v_catalogue_step smallint default null;
  declare v_fates longtext default coalesce(p_fates, '[]');
  select sealed_rows, db_login, kind, outcome_recorded, copy_rows, catalogue_step
  into v_sealed, v_login, v_kind, v_recorded, v_copy_rows, v_catalogue_step
  from zentor_journal_entry where id = p_entry for update;
  if v_sealed is null or v_recorded <> 0 then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_outcome: no entry awaiting its outcome';
  end if;
  if v_login is null or v_login <> user() then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_outcome: the entry was made by another login';
  end if;
  if json_valid(v_fates) = 0 or exists (
       select 1 from json_table(v_fates, '$[*]' columns (seq integer path '$[0]', fate smallint path '$[1]',
                                                       held integer exists path '$[2]')) f
       where f.seq is null or f.seq < -1 or f.seq >= v_sealed
          or (f.seq >= 0 and (f.fate is null or f.fate not in (0, 1, 2, 3) or (f.held = 1 and f.fate not in (1, 2))))
          or (f.seq = -1 and p_catalogue_left_alone = 0)
          or (v_kind = 0 and (f.held = 1 or f.seq = -1))) then
    signal sqlstate '45000'
      set message_text = 'zentor_journal_set_outcome: a row, fate or held value the entry can''t have';
  end if;
  if v_kind = 0 and (p_copy_rows is null or p_copy_rows <> v_copy_rows or p_left_alone_rows is null
                     or p_left_alone_rows < 0 or p_left_alone_rows > v_copy_rows
                     or (p_catalogue_left_alone <> 0 and v_catalogue_step = 0)) then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_outcome: counts the correction can''t have';
  end if;
  update zentor_journal_row r
    join json_table(v_fates, '$[*]' columns (seq integer path '$[0]', fate smallint path '$[1]',
                                             held integer exists path '$[2]', init_held varchar(40) path '$[2]',
                                             log_held varchar(40) path '$[3]')) f
      on r.seq = f.seq
    set r.fate = f.fate, r.init_before = if(f.held = 1, f.init_held, r.init_before),
        r.log_before = if(f.held = 1, f.log_held, r.log_before)
  where r.entry_id = p_entry;
  update zentor_journal_entry set catalogue_left_alone = p_catalogue_left_alone, copy_rows = p_copy_rows,
    left_alone_rows = p_left_alone_rows, outcome_recorded = case when p_final <> 0 then 1 else 0 end,
    old_catalogue_date = if(exists (select 1 from json_table(v_fates, '$[*]' columns (seq integer path '$[0]')) f
                                    where f.seq = -1),
                            (select f.held from json_table(v_fates, '$[*]' columns (seq integer path '$[0]',
                                                 held varchar(40) path '$[1]')) f where f.seq = -1 limit 1),
                            old_catalogue_date)
  where id = p_entry;
end//
-- Records that p_undo took the entry back: once, and only an undo or redo of
-- the same record that names this entry.
create or replace procedure zentor_journal_set_undone(in p_entry bigint, in p_undo bigint)
sql security definer
begin
  declare v_kind smallint default null;
  declare v_book varchar(40) default null;
  declare v_undone bigint default null;
  declare u_kind smallint default null;
  declare u_book varchar(40) default null;
  declare u_undoes bigint default null;
  declare u_sealed integer default null;
  select kind, book_code, undone_by into v_kind, v_book, v_undone from zentor_journal_entry where id = p_entry
  for update;
  select kind, book_code, undoes, sealed_rows into u_kind, u_book, u_undoes, u_sealed
  from zentor_journal_entry where id = p_undo;
  if v_kind is null or u_kind is null or v_undone is not null or u_sealed is null or u_undoes is null
     or u_undoes <> p_entry or u_book <> v_book
     or not ((u_kind = 1 and v_kind in (0, 2)) or (u_kind = 2 and v_kind = 1)) then
    signal sqlstate '45000' set message_text = 'zentor_journal_set_undone: the entry can''t be marked taken back by that one';
  end if;
  update zentor_journal_entry set undone_by = p_undo where id = p_entry;
end//
delimiter ;
insert ignore into zentor_journal_version (version) values (2);
