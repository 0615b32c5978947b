-- The login the tool connects as (run once, as a superuser or a role with
-- CREATEROLE). Choose the name and the password.
CREATE ROLE zentor_clerk LOGIN PASSWORD 'choose-a-password';
