-- SQL Server (T-SQL). Not tested here: no SQL Server runs in this project's
-- suite. Version 2 of the shared journal, after journal-sqlserver.sql
-- (version 1, the tables), on a new journal or on one made before; every
-- entry is kept. Run as a member of db_owner (sqlcmd -i: "go" ends a batch),
-- then the grants (scripts/rights/sqlserver-journal-grants.sql).
--
-- As in PostgreSQL and MariaDB (journal-postgresql-2.sql tells the whole
-- model): the clerk reads the tables and writes only through these
-- procedures, which run as the owner (EXECUTE AS OWNER) and check each
-- change. The server sets db_login (ORIGINAL_LOGIN()) and at_utc (its
-- clock); a procedure gives its answer as a result set.
create table dbo.zentor_journal_version (
  version integer not null constraint pk_zentor_journal_version primary key
);
alter table dbo.zentor_journal_entry add db_login varchar(255) null, desk_at_utc varchar(32) null,
  rows_added integer not null constraint df_zentor_journal_entry_ra default 0, sealed_rows integer null,
  open_token varchar(40) null, outcome_recorded smallint not null constraint df_zentor_journal_entry_or default 0;
go
update e set desk_at_utc = e.at_utc, outcome_recorded = 1,
  rows_added = (select count(*) from dbo.zentor_journal_row r where r.entry_id = e.id),
  sealed_rows = (select count(*) from dbo.zentor_journal_row r where r.entry_id = e.id)
from dbo.zentor_journal_entry e;
go
-- A take-back asks of a later entry only which of its own copies that entry
-- wrote: one probe per copy, however many rows the later entry has.
create index ix_zentor_journal_row_entry_barcode on dbo.zentor_journal_row (entry_id, barcode);
go
create or alter procedure dbo.zentor_journal_seal_entry @p_entry bigint
with execute as owner
as
begin
  set nocount on;
  if exists (select 1 from dbo.zentor_journal_entry where id = @p_entry and kind = 0 and copy_step <> 0
             and copy_rows <> rows_added)
    throw 50000, 'zentor_journal_add: a correction''s rows are not as many as it says', 1;
  update dbo.zentor_journal_entry set sealed_rows = rows_added, open_token = null where id = @p_entry;
end
go
create or alter procedure dbo.zentor_journal_add @p_uid varchar(40), @p_desk_at varchar(32), @p_computer varchar(255),
  @p_os_user varchar(255), @p_data_source varchar(255), @p_book_code varchar(40), @p_barcode varchar(40),
  @p_title varchar(400), @p_kind integer, @p_new_date varchar(10), @p_catalogue_date integer,
  @p_initial_registration_date integer, @p_shelving_date integer, @p_all_copies integer, @p_undoes bigint,
  @p_catalogue_step integer, @p_copy_step integer, @p_old_catalogue_date varchar(40),
  @p_new_catalogue_date varchar(40), @p_catalogue_left_alone integer, @p_copy_rows integer,
  @p_left_alone_rows integer, @p_message varchar(2000), @p_batch_uid varchar(40), @p_rows nvarchar(max),
  @p_complete integer
with execute as owner
as
begin
  set nocount on;
  declare @v_id bigint, @v_token varchar(40) = null, @v_login varchar(255);
  execute as caller;
  set @v_login = original_login();
  revert;
  if @p_kind not in (0, 1, 2) throw 50000, 'zentor_journal_add: kind is none of 0, 1, 2', 1;
  if @p_kind = 0 and @p_undoes is not null throw 50000, 'zentor_journal_add: a correction takes nothing back', 1;
  if @p_kind <> 0 and @p_undoes is not null and not exists (
       select 1 from dbo.zentor_journal_entry t where t.id = @p_undoes and t.book_code = @p_book_code
       and ((@p_kind = 1 and t.kind in (0, 2)) or (@p_kind = 2 and t.kind = 1)))
    throw 50000, 'zentor_journal_add: the entry to take back is no entry of this record this can take back', 1;
  if @p_complete = 0 set @v_token = convert(varchar(40), newid());
  insert into dbo.zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode,
    title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, undone_by,
    catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, catalogue_left_alone, copy_rows,
    left_alone_rows, message, batch_uid, db_login, desk_at_utc, rows_added, sealed_rows, open_token,
    outcome_recorded)
  values (@p_uid, convert(varchar(23), sysutcdatetime(), 126) + 'Z', @p_computer, @p_os_user, @p_data_source,
    @p_book_code, @p_barcode, @p_title, @p_kind, @p_new_date, @p_catalogue_date, @p_initial_registration_date,
    @p_shelving_date, @p_all_copies, @p_undoes, null, @p_catalogue_step, @p_copy_step, @p_old_catalogue_date,
    @p_new_catalogue_date, @p_catalogue_left_alone, @p_copy_rows, @p_left_alone_rows, @p_message, @p_batch_uid,
    @v_login, @p_desk_at, 0, null, @v_token,
    case when @p_kind = 0 then case when @p_catalogue_step = 1 or @p_copy_step = 1 then 0 else 1 end
      when @p_catalogue_step <> 1 and @p_copy_step <> 1 and (@p_catalogue_step in (2, 3) or @p_copy_step in (2, 3))
      then 1 else 0 end);
  set @v_id = scope_identity();
  insert into dbo.zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written,
    fate)
  select @v_id, convert(integer, [key]), json_value(value, '$[0]'), json_value(value, '$[1]'),
    json_value(value, '$[2]'), json_value(value, '$[3]'), json_value(value, '$[4]'), json_value(value, '$[5]')
  from openjson(coalesce(@p_rows, N'[]'));
  update dbo.zentor_journal_entry set rows_added = @@rowcount where id = @v_id;
  if @p_complete <> 0 exec dbo.zentor_journal_seal_entry @v_id;
  select @v_id as entry_id, @v_token as entry_token;
end
go
create or alter procedure dbo.zentor_journal_add_rows @p_entry bigint, @p_token varchar(40), @p_first integer,
  @p_rows nvarchar(max), @p_complete integer
with execute as owner
as
begin
  set nocount on;
  if not exists (select 1 from dbo.zentor_journal_entry where id = @p_entry and open_token = @p_token
                 and sealed_rows is null and rows_added = @p_first)
    throw 50000, 'zentor_journal_add_rows: the entry is sealed or not being added, or the rows do not follow', 1;
  insert into dbo.zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written,
    fate)
  select @p_entry, @p_first + convert(integer, [key]), json_value(value, '$[0]'), json_value(value, '$[1]'),
    json_value(value, '$[2]'), json_value(value, '$[3]'), json_value(value, '$[4]'), json_value(value, '$[5]')
  from openjson(coalesce(@p_rows, N'[]'));
  update dbo.zentor_journal_entry set rows_added = rows_added + @@rowcount where id = @p_entry;
  if @p_complete <> 0 exec dbo.zentor_journal_seal_entry @p_entry;
end
go
create or alter procedure dbo.zentor_journal_set_step @p_entry bigint, @p_step integer, @p_state integer,
  @p_message varchar(2000)
with execute as owner
as
begin
  set nocount on;
  declare @v_login varchar(255);
  execute as caller;
  set @v_login = original_login();
  revert;
  if not exists (select 1 from dbo.zentor_journal_entry where id = @p_entry and sealed_rows is not null
                 and db_login = @v_login and @p_state in (2, 3)
                 and (case when @p_step = 0 then catalogue_step else copy_step end) = 1)
    throw 50000, 'zentor_journal_set_step: no pending step of a sealed entry of this login', 1;
  update dbo.zentor_journal_entry
  set catalogue_step = case when @p_step = 0 then @p_state else catalogue_step end,
      copy_step = case when @p_step = 0 then copy_step else @p_state end,
      message = coalesce(nullif(@p_message, ''), message)
  where id = @p_entry;
  -- A correction's last step closes its outcome as it stands: as planned,
  -- unless its outcome was recorded before.
  update dbo.zentor_journal_entry set outcome_recorded = 1
  where id = @p_entry and kind = 0 and outcome_recorded = 0 and catalogue_step <> 1 and copy_step <> 1;
end
go
-- Records what an undo, redo or correction found, as on the other servers;
-- zentor-admin journal setup makes it and the other procedures again in
-- place on a journal of this version (not tried on a server: the tests run
-- none).
create or alter procedure dbo.zentor_journal_set_outcome @p_entry bigint, @p_catalogue_left_alone integer,
  @p_copy_rows integer, @p_left_alone_rows integer, @p_fates nvarchar(max), @p_final integer
with execute as owner
as
begin
  set nocount on;
  declare @v_login varchar(255);
  execute as caller;
  set @v_login = original_login();
  revert;
  if not exists (select 1 from dbo.zentor_journal_entry where id = @p_entry and sealed_rows is not null
                 and outcome_recorded = 0 and db_login = @v_login)
    throw 50000, 'zentor_journal_set_outcome: no entry of this login awaiting its outcome', 1;
  -- Elements [seq, fate] or [seq, fate, held init, held log] (a row left
  -- alone or gone, as it holds after the statements), [-1, held] the
  -- record's date left alone; nothing else is taken.
  -- A correction takes fates and its count of rows left alone only.
  declare @v_sealed integer, @v_kind smallint, @v_copy_rows integer, @v_catalogue_step smallint;
  select @v_sealed = sealed_rows, @v_kind = kind, @v_copy_rows = copy_rows, @v_catalogue_step = catalogue_step
  from dbo.zentor_journal_entry where id = @p_entry;
  if isjson(coalesce(@p_fates, N'[]')) = 0 or exists (
       select 1 from openjson(coalesce(@p_fates, N'[]')) f
       cross apply (select try_convert(integer, json_value(f.value, '$[0]')) as seq,
                           try_convert(smallint, json_value(f.value, '$[1]')) as fate,
                           case when exists (select 1 from openjson(f.value) k where k.[key] = '2') then 1
                                else 0 end as held) v
       where v.seq is null or v.seq < -1 or v.seq >= @v_sealed
          or (v.seq >= 0 and (v.fate is null or v.fate not in (0, 1, 2, 3) or (v.held = 1 and v.fate not in (1, 2))))
          or (v.seq = -1 and @p_catalogue_left_alone = 0)
          or (@v_kind = 0 and (v.held = 1 or v.seq = -1)))
    throw 50000, 'zentor_journal_set_outcome: a row, fate or held value the entry can''t have', 1;
  if @v_kind = 0 and (@p_copy_rows is null or @p_copy_rows <> @v_copy_rows or @p_left_alone_rows is null
                      or @p_left_alone_rows < 0 or @p_left_alone_rows > @v_copy_rows
                      or (@p_catalogue_left_alone <> 0 and @v_catalogue_step = 0))
    throw 50000, 'zentor_journal_set_outcome: counts the correction can''t have', 1;
  update r set fate = convert(smallint, json_value(f.value, '$[1]')),
    init_before = case when exists (select 1 from openjson(f.value) k where k.[key] = '2')
                       then json_value(f.value, '$[2]') else r.init_before end,
    log_before = case when exists (select 1 from openjson(f.value) k where k.[key] = '2')
                      then json_value(f.value, '$[3]') else r.log_before end
  from dbo.zentor_journal_row r join openjson(coalesce(@p_fates, N'[]')) f
    on r.seq = convert(integer, json_value(f.value, '$[0]'))
  where r.entry_id = @p_entry;
  update dbo.zentor_journal_entry set catalogue_left_alone = @p_catalogue_left_alone, copy_rows = @p_copy_rows,
    left_alone_rows = @p_left_alone_rows, outcome_recorded = case when @p_final <> 0 then 1 else 0 end,
    old_catalogue_date = case when exists (select 1 from openjson(coalesce(@p_fates, N'[]')) f
                                           where json_value(f.value, '$[0]') = '-1')
                              then (select top 1 json_value(f.value, '$[1]') from openjson(coalesce(@p_fates, N'[]')) f
                                    where json_value(f.value, '$[0]') = '-1')
                              else old_catalogue_date end
  where id = @p_entry;
end
go
create or alter procedure dbo.zentor_journal_set_undone @p_entry bigint, @p_undo bigint
with execute as owner
as
begin
  set nocount on;
  if not exists (select 1 from dbo.zentor_journal_entry e join dbo.zentor_journal_entry u on u.id = @p_undo
                 where e.id = @p_entry and e.undone_by is null and u.sealed_rows is not null
                 and u.undoes = e.id and u.book_code = e.book_code
                 and ((u.kind = 1 and e.kind in (0, 2)) or (u.kind = 2 and e.kind = 1)))
    throw 50000, 'zentor_journal_set_undone: the entry can''t be marked taken back by that one', 1;
  update dbo.zentor_journal_entry set undone_by = @p_undo where id = @p_entry;
end
go
insert into dbo.zentor_journal_version (version) values (2);
go
