/* The schema's version: one row per version the database went through, the newest
   (highest NRVERSAO) being the one it has. nfse-db create records the version it
   makes, nfse-db upgrade one row per migration it applies, in the migration's own
   transaction; the application server reads it at start and refuses a version it
   does not know. A database made before this table existed has version 1. */
CREATE TABLE VERSAOESQUEMA (
  NRVERSAO     INTEGER       NOT NULL,
  DSVERSAO     VARCHAR(100)  NOT NULL,
  DTAPLICACAO  TIMESTAMP     NOT NULL,
  CONSTRAINT PK_VERSAOESQUEMA PRIMARY KEY (NRVERSAO)
);
