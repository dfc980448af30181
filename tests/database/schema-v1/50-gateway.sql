/* The municipal NFS-e service simulator's own records (the embedded gateway of the
   application server): the municipality's register of providers, the NFS-e it
   issued with their numbering per municipal registration and year, and the windows
   in which the service is down for maintenance. */

/* Providers registered at the municipality. IDSITUACAO: 'A' active, 'S' suspended,
   'B' closed. DSAVISO, when set, comes back as a warning on every accepted RPS. */
CREATE TABLE GWPRESTADOR (
  CDINSCMUNI   VARCHAR(16)  NOT NULL,
  NRCNPJ       VARCHAR(14)  NOT NULL,
  NMRAZSOC     VARCHAR(100),
  IDSITUACAO   VARCHAR(1)   DEFAULT 'A' NOT NULL,
  DSAVISO      VARCHAR(300),
  CONSTRAINT PK_GWPRESTADOR PRIMARY KEY (CDINSCMUNI),
  CONSTRAINT CK_GWPRESTADOR_SITUACAO CHECK (IDSITUACAO IN ('A', 'S', 'B'))
);

/* Last NFS-e number given per municipal registration and year. */
CREATE TABLE GWSEQUENCIA (
  CDINSCMUNI   VARCHAR(16)  NOT NULL,
  NRANO        INTEGER      NOT NULL,
  NRULTIMA     BIGINT       NOT NULL,
  CONSTRAINT PK_GWSEQUENCIA PRIMARY KEY (CDINSCMUNI, NRANO)
);

/* Every NFS-e issued. One RPS (registration, series, number) has at most one NFS-e.
   IDSITUACAO: 'N' normal, 'C' cancelled. */
CREATE TABLE GWNFSE (
  CDINSCMUNI     VARCHAR(16)   NOT NULL,
  NRNFSE         VARCHAR(15)   NOT NULL,
  CDVERIFICACAO  VARCHAR(10)   NOT NULL,
  CDSERIERPS     VARCHAR(5)    NOT NULL,
  NRRPS          VARCHAR(15)   NOT NULL,
  DTEMISSAORPS   TIMESTAMP     NOT NULL,
  DTEMISSAO      TIMESTAMP     NOT NULL,
  DTCOMPETENCIA  DATE          NOT NULL,
  NRCNPJPREST    VARCHAR(14)   NOT NULL,
  NRDOCTOMADOR   VARCHAR(14)   NOT NULL,
  NMTOMADOR      VARCHAR(100),
  VRSERVICOS     NUMERIC(15,2) NOT NULL,
  CDSERVICO      VARCHAR(10),
  DSSERVICO      VARCHAR(2000),
  NRLOTE         VARCHAR(20),
  IDSITUACAO     VARCHAR(1)    DEFAULT 'N' NOT NULL,
  CDMOTIVOCANC   VARCHAR(2),
  DTCANCELAMENTO TIMESTAMP,
  CONSTRAINT PK_GWNFSE PRIMARY KEY (CDINSCMUNI, NRNFSE),
  CONSTRAINT UK_GWNFSE_RPS UNIQUE (CDINSCMUNI, CDSERIERPS, NRRPS),
  CONSTRAINT CK_GWNFSE_SITUACAO CHECK (IDSITUACAO IN ('N', 'C'))
);

/* Maintenance windows: while the current time lies in one, the service answers as
   unreachable. */
CREATE TABLE GWINDISPONIVEL (
  DTINICIO     TIMESTAMP    NOT NULL,
  DTFIM        TIMESTAMP    NOT NULL,
  DSMOTIVO     VARCHAR(200),
  CONSTRAINT PK_GWINDISPONIVEL PRIMARY KEY (DTINICIO)
);
