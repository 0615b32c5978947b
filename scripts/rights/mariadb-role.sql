-- The login the tool connects as (run once, as root). Choose the name and the
-- password; '%' lets it in from any host: name the librarians' network instead
-- where you can (e.g. 'zentor_clerk'@'192.168.10.%').
CREATE USER 'zentor_clerk'@'%' IDENTIFIED BY 'choose-a-password';
