/* The version of the schema these files make: the number of the last migration in
   migrations/ (nfse::dbtools::kSchemaVersion), raised with each new migration. Last of
   the files, so that whoever applies them (nfse-db create, a test's own isql run)
   gets a database that says which schema it has. */
INSERT INTO VERSAOESQUEMA (NRVERSAO, DSVERSAO, DTAPLICACAO) VALUES (5, 'DDL', CURRENT_TIMESTAMP);
