#pragma once

class Database;

// Where the program's connection "LibDB" goes and with which login: the
// build settings' fallback (ZENTOR_DEFAULT_ALIAS, _USER, _PASSWORD), replaced
// by the connection profile when there is one. The data module and the
// administration command both configure their component through these two
// steps, so that a check from the command line connects exactly as the
// program does.

// Sets the fallback data source and login on `db`.
void ConfigureLibDbFallback(Database &db);

// Reads the profile and, when there is one, sets its data source and login on
// `db`; answers whether there was one. Raises the profile's ZentorError
// (Registry, Conversion) when a value can't be read, leaving `db` as it was.
bool ConfigureLibDbFromProfile(Database &db);
