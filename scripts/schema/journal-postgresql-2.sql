-- Version 2 of the shared journal in PostgreSQL: the server's record. Run by
-- the tables' owner after journal-postgresql.sql (version 1, the tables), on
-- a new journal or on one made before; every entry is kept.
-- zentor-admin journal setup runs it as one transaction; by hand:
--   psql -d library -U owner -1 -f journal-postgresql-2.sql
-- then the grants (scripts/rights/postgresql-journal-grants.sql).
--
-- From this version on the clerk's login writes nothing of the tables
-- itself: it reads them and calls the functions below, which run with the
-- owner's rights (security definer, a search_path fixed to the journal's
-- schema) and check each change. The server sets who made an entry
-- (db_login: session_user) and when (at_utc: the server's clock); the
-- computer and the operating-system user stay the desk's own claim, and so
-- does desk_at_utc, the desk's clock. An entry is sealed when its last rows
-- are added: from then on nothing of it changes but, once each, a pending
-- step's outcome (by the login that made it), what its statements found: an
-- undo's or redo's counts and fates, a correction's fates and count of rows
-- left alone while a step of it is pending (the same login), and undone_by
-- (to an undo or redo of the same record that names it). sealed_rows is the
-- number of rows it was sealed with; outcome_recorded 1 once what its
-- statements found can change no more.
--
-- The functions are made with the search_path of this session: the
-- journal's schema, then pg_temp.
select set_config('search_path', quote_ident(current_schema()) || ', pg_temp', false);
create table zentor_journal_version (
  version integer not null constraint pk_zentor_journal_version primary key
);
alter table zentor_journal_entry add column db_login varchar(255);
alter table zentor_journal_entry add column desk_at_utc varchar(32);
alter table zentor_journal_entry add column rows_added integer not null default 0;
alter table zentor_journal_entry add column sealed_rows integer;
alter table zentor_journal_entry add column open_token varchar(40);
alter table zentor_journal_entry add column outcome_recorded smallint not null default 0;
-- Entries made before: sealed as they stand, their outcomes final.
update zentor_journal_entry set desk_at_utc = at_utc, outcome_recorded = 1,
  rows_added = (select count(*) from zentor_journal_row r where r.entry_id = zentor_journal_entry.id),
  sealed_rows = (select count(*) from zentor_journal_row r where r.entry_id = zentor_journal_entry.id);
-- A take-back asks of a later entry only which of its own copies that entry
-- wrote: one probe per copy, however many rows the later entry has.
create index ix_zentor_journal_row_entry_barcode on zentor_journal_row (entry_id, barcode);
-- Nobody but the owner writes the tables directly any more: every right but
-- SELECT given on them is taken back (the grants script gives SELECT again).
do $$
declare
  g record;
begin
  for g in select distinct grantee from information_schema.role_table_grants
           where table_schema = current_schema()
             and table_name in ('zentor_journal_entry', 'zentor_journal_row')
             and grantee <> (select tableowner from pg_tables where schemaname = current_schema()
                             and tablename = 'zentor_journal_entry') loop
    execute format('revoke insert, update, delete, truncate, references, trigger on zentor_journal_entry, '
                   'zentor_journal_row from %s', case when g.grantee = 'PUBLIC' then 'public'
                                                      else quote_ident(g.grantee) end);
  end loop;
  for g in select distinct grantee from information_schema.column_privileges
           where table_schema = current_schema()
             and table_name in ('zentor_journal_entry', 'zentor_journal_row')
             and privilege_type in ('INSERT', 'UPDATE', 'REFERENCES')
             and grantee <> (select tableowner from pg_tables where schemaname = current_schema()
                             and tablename = 'zentor_journal_entry') loop
    execute format('revoke insert, update, references on zentor_journal_entry, zentor_journal_row from %s',
                   case when g.grantee = 'PUBLIC' then 'public' else quote_ident(g.grantee) end);
    -- Column grants go with a revoke naming the columns.
    execute format('revoke update (catalogue_step, copy_step, undone_by, message, catalogue_left_alone, copy_rows, '
                   'left_alone_rows) on zentor_journal_entry from %s',
                   case when g.grantee = 'PUBLIC' then 'public' else quote_ident(g.grantee) end);
    execute format('revoke update (fate) on zentor_journal_row from %s',
                   case when g.grantee = 'PUBLIC' then 'public' else quote_ident(g.grantee) end);
  end loop;
end
$$;
-- Adds an entry; the rows (a JSON array of [barcode, init_before,
-- log_before, init_written, log_written, fate]) are its first or all. When
-- p_complete is 1 the entry is sealed at once and no token is given; else
-- the token lets this transaction add the rest (zentor_journal_add_rows).
create or replace function zentor_journal_add(p_uid varchar, p_desk_at varchar, p_computer varchar, p_os_user varchar,
  p_data_source varchar, p_book_code varchar, p_barcode varchar, p_title varchar, p_kind integer,
  p_new_date varchar, p_catalogue_date integer, p_initial_registration_date integer, p_shelving_date integer,
  p_all_copies integer, p_undoes bigint, p_catalogue_step integer, p_copy_step integer,
  p_old_catalogue_date varchar, p_new_catalogue_date varchar, p_catalogue_left_alone integer,
  p_copy_rows integer, p_left_alone_rows integer, p_message varchar, p_batch_uid varchar, p_rows text,
  p_complete integer)
returns table (entry_id bigint, entry_token varchar)
language plpgsql security definer
set search_path from current
as $$
declare
  v_id bigint;
  v_token varchar(40);
  v_target zentor_journal_entry%rowtype;
  v_n integer;
begin
  if p_kind not in (0, 1, 2) then
    raise exception 'zentor_journal_add: kind % is none of 0, 1, 2', p_kind;
  end if;
  if p_kind = 0 and p_undoes is not null then
    raise exception 'zentor_journal_add: a correction takes nothing back';
  end if;
  -- An undo or redo names what it takes back (copied in from a desk, the
  -- entry may be elsewhere: no number).
  if p_kind <> 0 and p_undoes is not null then
    select * into v_target from zentor_journal_entry where id = p_undoes;
    if not found then
      raise exception 'zentor_journal_add: entry % to take back does not exist', p_undoes;
    end if;
    if v_target.book_code <> p_book_code
       or not ((p_kind = 1 and v_target.kind in (0, 2)) or (p_kind = 2 and v_target.kind = 1)) then
      raise exception 'zentor_journal_add: entry % is no entry of record % this can take back', p_undoes, p_book_code;
    end if;
  end if;
  if p_complete = 0 then
    v_token := md5(random()::text || clock_timestamp()::text || pg_backend_pid()::text);
  end if;
  insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title,
    kind, new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, undone_by,
    catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, catalogue_left_alone, copy_rows,
    left_alone_rows, message, batch_uid, db_login, desk_at_utc, rows_added, sealed_rows, open_token,
    outcome_recorded)
  values (p_uid, to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), p_computer, p_os_user,
    p_data_source, p_book_code, p_barcode, p_title, p_kind, p_new_date, p_catalogue_date,
    p_initial_registration_date, p_shelving_date, p_all_copies, p_undoes, null, p_catalogue_step, p_copy_step,
    p_old_catalogue_date, p_new_catalogue_date, p_catalogue_left_alone, p_copy_rows, p_left_alone_rows,
    p_message, p_batch_uid, session_user, p_desk_at, 0, null, v_token,
    case when p_kind = 0 then case when p_catalogue_step = 1 or p_copy_step = 1 then 0 else 1 end
      when p_catalogue_step <> 1 and p_copy_step <> 1 and (p_catalogue_step in (2, 3) or p_copy_step in (2, 3))
      then 1 else 0 end)
  returning id into v_id;
  insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written, fate)
  select v_id, (r.n - 1)::integer, r.v ->> 0, r.v ->> 1, r.v ->> 2, r.v ->> 3, r.v ->> 4, (r.v ->> 5)::smallint
  from json_array_elements(coalesce(p_rows, '[]')::json) with ordinality as r(v, n);
  get diagnostics v_n = row_count;
  update zentor_journal_entry set rows_added = v_n where id = v_id;
  if p_complete <> 0 then
    perform zentor_journal_seal_entry(v_id);
  end if;
  return query select v_id, v_token;
end
$$;
-- Seals an entry: checks that a correction's rows are as many as it says.
-- Called by the two functions that add rows only.
create or replace function zentor_journal_seal_entry(p_entry bigint)
returns void
language plpgsql security definer
set search_path from current
as $$
declare
  e zentor_journal_entry%rowtype;
begin
  select * into e from zentor_journal_entry where id = p_entry for update;
  if e.kind = 0 and e.copy_step <> 0 and e.copy_rows <> e.rows_added then
    raise exception 'zentor_journal_add: entry % says % copy rows and has %', p_entry, e.copy_rows, e.rows_added;
  end if;
  update zentor_journal_entry set sealed_rows = rows_added, open_token = null where id = p_entry;
end
$$;
-- Adds rows to an entry this transaction added (its token), numbered from
-- p_first, which must follow the rows it has; p_complete 1 seals it.
create or replace function zentor_journal_add_rows(p_entry bigint, p_token varchar, p_first integer, p_rows text,
  p_complete integer)
returns void
language plpgsql security definer
set search_path from current
as $$
declare
  e zentor_journal_entry%rowtype;
  v_n integer;
begin
  select * into e from zentor_journal_entry where id = p_entry for update;
  if not found or e.open_token is null or p_token is null or e.open_token <> p_token or e.sealed_rows is not null then
    raise exception 'zentor_journal_add_rows: entry % is sealed or not being added', p_entry;
  end if;
  if p_first <> e.rows_added then
    raise exception 'zentor_journal_add_rows: entry % has % rows, not %', p_entry, e.rows_added, p_first;
  end if;
  insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written, fate)
  select p_entry, p_first + (r.n - 1)::integer, r.v ->> 0, r.v ->> 1, r.v ->> 2, r.v ->> 3, r.v ->> 4,
         (r.v ->> 5)::smallint
  from json_array_elements(coalesce(p_rows, '[]')::json) with ordinality as r(v, n);
  get diagnostics v_n = row_count;
  update zentor_journal_entry set rows_added = rows_added + v_n where id = p_entry;
  if p_complete <> 0 then
    perform zentor_journal_seal_entry(p_entry);
  end if;
end
$$;
-- Records how a step ended: once, from pending (1) to applied (2) or failed
-- (3), by the login that made the entry. p_step: 0 the catalogue's, 1 the
-- copies'.
create or replace function zentor_journal_set_step(p_entry bigint, p_step integer, p_state integer, p_message varchar)
returns void
language plpgsql security definer
set search_path from current
as $$
declare
  e zentor_journal_entry%rowtype;
begin
  select * into e from zentor_journal_entry where id = p_entry for update;
  if not found or e.sealed_rows is null then
    raise exception 'zentor_journal_set_step: no sealed entry %', p_entry;
  end if;
  if e.db_login is distinct from session_user::varchar then
    raise exception 'zentor_journal_set_step: entry % was made by another login', p_entry;
  end if;
  if p_state not in (2, 3) or (case when p_step = 0 then e.catalogue_step else e.copy_step end) <> 1 then
    raise exception 'zentor_journal_set_step: step % of entry % is not pending, or % is no outcome',
      p_step, p_entry, p_state;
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
end
$$;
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
-- zentor-admin journal setup makes this and the other functions again on a
-- journal of this version made before.
create or replace function zentor_journal_set_outcome(p_entry bigint, p_catalogue_left_alone integer,
  p_copy_rows integer, p_left_alone_rows integer, p_fates text, p_final integer)
returns void
language plpgsql security definer
set search_path from current
as $$
declare
  e zentor_journal_entry%rowtype;
  v_fates json := coalesce(p_fates, '[]')::json;
begin
  select * into e from zentor_journal_entry where id = p_entry for update;
  if not found or e.sealed_rows is null or e.outcome_recorded <> 0 then
    raise exception 'zentor_journal_set_outcome: entry % is no entry awaiting its outcome', p_entry;
  end if;
  if e.db_login is distinct from session_user::varchar then
    raise exception 'zentor_journal_set_outcome: entry % was made by another login', p_entry;
  end if;
  if exists (select 1 from json_array_elements(v_fates) as f(v)
             where (f.v ->> 0)::integer < -1 or (f.v ->> 0)::integer >= e.sealed_rows
                or ((f.v ->> 0)::integer >= 0 and ((f.v ->> 1)::smallint not in (0, 1, 2, 3)
                    or (json_array_length(f.v) > 2 and (f.v ->> 1)::smallint not in (1, 2))))
                or ((f.v ->> 0)::integer = -1 and p_catalogue_left_alone = 0)
                or (e.kind = 0 and (json_array_length(f.v) > 2 or (f.v ->> 0)::integer = -1))) then
    raise exception 'zentor_journal_set_outcome: entry % is given a row, fate or held value it can''t have',
      p_entry;
  end if;
  if e.kind = 0 and (p_copy_rows is distinct from e.copy_rows or p_left_alone_rows < 0
                     or p_left_alone_rows > e.copy_rows or (p_catalogue_left_alone <> 0 and e.catalogue_step = 0)) then
    raise exception 'zentor_journal_set_outcome: correction % is given counts it can''t have', p_entry;
  end if;
  update zentor_journal_row r set fate = (f.v ->> 1)::smallint,
    init_before = case when json_array_length(f.v) > 2 then f.v ->> 2 else r.init_before end,
    log_before = case when json_array_length(f.v) > 2 then f.v ->> 3 else r.log_before end
  from json_array_elements(v_fates) as f(v)
  where r.entry_id = p_entry and r.seq = (f.v ->> 0)::integer;
  update zentor_journal_entry set catalogue_left_alone = p_catalogue_left_alone, copy_rows = p_copy_rows,
    left_alone_rows = p_left_alone_rows, outcome_recorded = case when p_final <> 0 then 1 else 0 end,
    old_catalogue_date = case when exists (select 1 from json_array_elements(v_fates) as f(v)
                                           where (f.v ->> 0)::integer = -1)
                         then (select f.v ->> 1 from json_array_elements(v_fates) as f(v)
                               where (f.v ->> 0)::integer = -1 limit 1)
                         else old_catalogue_date end
  where id = p_entry;
end
$$;
-- Records that p_undo took the entry back: once, and only an undo or redo of
-- the same record that names this entry.
create or replace function zentor_journal_set_undone(p_entry bigint, p_undo bigint)
returns void
language plpgsql security definer
set search_path from current
as $$
declare
  e zentor_journal_entry%rowtype;
  u zentor_journal_entry%rowtype;
begin
  select * into e from zentor_journal_entry where id = p_entry for update;
  select * into u from zentor_journal_entry where id = p_undo;
  if e.id is null or u.id is null or e.undone_by is not null or u.sealed_rows is null
     or u.undoes is distinct from e.id or u.book_code <> e.book_code
     or not ((u.kind = 1 and e.kind in (0, 2)) or (u.kind = 2 and e.kind = 1)) then
    raise exception 'zentor_journal_set_undone: entry % can''t be marked taken back by %', p_entry, p_undo;
  end if;
  update zentor_journal_entry set undone_by = p_undo where id = p_entry;
end
$$;
revoke all on function zentor_journal_add(varchar, varchar, varchar, varchar, varchar, varchar, varchar, varchar,
  integer, varchar, integer, integer, integer, integer, bigint, integer, integer, varchar, varchar, integer, integer,
  integer, varchar, varchar, text, integer) from public;
revoke all on function zentor_journal_seal_entry(bigint) from public;
revoke all on function zentor_journal_add_rows(bigint, varchar, integer, text, integer) from public;
revoke all on function zentor_journal_set_step(bigint, integer, integer, varchar) from public;
revoke all on function zentor_journal_set_outcome(bigint, integer, integer, integer, text, integer) from public;
revoke all on function zentor_journal_set_undone(bigint, bigint) from public;
insert into zentor_journal_version (version) values (2);
