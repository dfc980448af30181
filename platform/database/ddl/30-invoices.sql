/* Invoices with their RPS and NFS-e state, and the errors and warnings that the
   municipality returned for them. The columns of NOTAFISCAL carry the names of the
   invoice list's fields; the client's registration and name are recorded as they were
   on the invoice. IDCHECK, NMTIPOOPER and DTNOTARPS are composed by the server.

   IDTRANSMISRPS: "1" pending, "2" transmitted (waiting for the municipality),
   "3" rejected, "4" accepted. IDEMAILNFE: "P" pending, "E" sent. IDSTATUS "A" or "E"
   bars cancellation. */

CREATE TABLE NOTAFISCAL (
  CDFILIAL         VARCHAR(4)   NOT NULL,
  NRLANCTONF       VARCHAR(10)  NOT NULL,
  CDEMPRESA        VARCHAR(2)   NOT NULL,
  CDFILIEMIT       VARCHAR(4)   NOT NULL,
  CDINSCESTA       VARCHAR(16)  NOT NULL,
  CDINSCMUNI       VARCHAR(16)  NOT NULL,
  CDSERIE          VARCHAR(5)   NOT NULL,
  NRNOTAFISC       VARCHAR(20)  NOT NULL,
  DTEMISSAO        TIMESTAMP    NOT NULL,
  DTENTRSAID       TIMESTAMP    NOT NULL,
  VRNOTAFISC       NUMERIC(15,2) NOT NULL,
  CDTIPOOPER       VARCHAR(2)   NOT NULL,
  IDENTRSAIDOP     VARCHAR(1)   NOT NULL,
  IDDOCFISCAL      VARCHAR(1),
  IDDOCFINANC      VARCHAR(1),
  IDSTATUS         VARCHAR(1),
  CDCLIENTE        VARCHAR(21),
  CDFORNECED       VARCHAR(21),
  IDTPIJURNF       VARCHAR(1),
  NRINSJURNF       VARCHAR(20),
  NMRAZSOCCLIE     VARCHAR(50),
  CDFILIRECE       VARCHAR(4),
  IDORIGDESTNF     VARCHAR(1),
  IDSISTEMA        VARCHAR(3),
  /* The service rendered, as the municipality needs it. */
  CDITEMSERV       VARCHAR(10),
  DSDISCRIMSERV    VARCHAR(1000),
  PCALIQISS        NUMERIC(5,2),
  /* The taxes of the service: the taxable base (null: the invoice's value), the federal
     withholdings, whether the client withholds the ISS ("S"/"N"), the municipality's code
     of the tax situation, where the service was rendered (IBGE code; the country outside
     Brazil) and where its ISS is due, the works code and ART of a construction service,
     and the RPS type as the municipality codes it. */
  VRBASECALC       NUMERIC(15,2),
  VRIR             NUMERIC(15,2),
  VRPIS            NUMERIC(15,2),
  VRCOFINS         NUMERIC(15,2),
  VRCSLL           NUMERIC(15,2),
  VRINSS           NUMERIC(15,2),
  IDISSRETIDO      VARCHAR(1),
  CDSITTRIBNFSE    VARCHAR(4),
  CDMUNICIBGESERV  VARCHAR(7),
  CDPAISSERV       VARCHAR(4),
  CDMUNICIBGEINCID VARCHAR(7),
  CDOBRA           VARCHAR(30),
  NRARTOBRA        VARCHAR(30),
  IDTIPORPS        VARCHAR(1),
  /* RPS */
  CDSERIERPSNOTA   VARCHAR(5),
  CDSERIERPSSERIE  VARCHAR(5),
  NRRPS            VARCHAR(15),
  DTEMISSAORPS     TIMESTAMP,
  IDSTATUSRPS      VARCHAR(1),
  IDTRANSMISRPS    VARCHAR(1)   DEFAULT '1' NOT NULL,
  CDEMPLOTERPS     VARCHAR(2),
  NRSEQLOTERPS     VARCHAR(15),
  /* When the RPS's request was about to leave for the municipality, recorded before the
     call; cleared with its outcome. Set on a "2": sent without an answer, in doubt until
     a look-up settles it. */
  DTENVIORPS       TIMESTAMP,
  IDERROS          VARCHAR(30),
  IDAVISOS         VARCHAR(30),
  /* NFS-e */
  NRNOTAFISCSE     VARCHAR(15),
  CDVERIFNFSE      VARCHAR(10),
  IDSTATUSNFSE     VARCHAR(1),
  DTEMISSAONFSE    TIMESTAMP,
  DTCOMPETNFSE     TIMESTAMP,
  DTCANCNFSE       TIMESTAMP,
  CDMOTCANCNFSE    VARCHAR(1),
  /* Where the NFS-e was issued: "1" production, "2" homologation, "3" the simulator,
     "4" a stand-in of the municipality's service; anything but "1" (or null) has no
     fiscal value and its documents say so. DSLINKNFSE is the municipality's print link. */
  IDAMBIENTENFSE   VARCHAR(1),
  DSLINKNFSE       VARCHAR(500),
  IDEMAILNFE       VARCHAR(1),
  DTEMAILNFE       TIMESTAMP,
  /* The service in the national NFS-e standard's codes: the national taxation code
     (item, subitem and national breakdown of the federal list, 6 digits; null: the
     item of CDITEMSERV with breakdown 01) and the NBS code (9 digits, optional). */
  CDTRIBNACNFSE    VARCHAR(6),
  CDNBSNFSE        VARCHAR(9),
  /* The standard that issued the NFS-e: "N" the national one; null the municipality's
     own service (or the simulator). NFS-e numbers are unique per registration and
     standard: a registration that moves to the national standard numbers again from 1. */
  IDPADRAONFSE     VARCHAR(1),
  CONSTRAINT PK_NOTAFISCAL PRIMARY KEY (CDFILIAL, NRLANCTONF),
  CONSTRAINT FK_NOTAFISCAL_FILIAL FOREIGN KEY (CDFILIAL) REFERENCES FILIAL (CDFILIAL),
  CONSTRAINT FK_NOTAFISCAL_EMPRESA FOREIGN KEY (CDEMPRESA) REFERENCES EMPRESA (CDEMPRESA),
  CONSTRAINT FK_NOTAFISCAL_TIPOOPER FOREIGN KEY (CDTIPOOPER) REFERENCES TIPOOPER (CDTIPOOPER),
  CONSTRAINT FK_NOTAFISCAL_CLIENTE FOREIGN KEY (CDCLIENTE) REFERENCES CLIENTE (CDCLIENTE),
  CONSTRAINT CK_NOTAFISCAL_TRANSMIS CHECK (IDTRANSMISRPS IN ('1', '2', '3', '4')),
  CONSTRAINT CK_NOTAFISCAL_DIRECAO CHECK (IDENTRSAIDOP IN ('S', 'E'))
);

/* One RPS number per registration and series, one NFS-e number per registration and
   issuing standard: an RPS can never get two NFS-e. Expression indexes, because a compound unique key
   would also refuse two invoices that have no number yet. */
CREATE UNIQUE INDEX UX_NOTAFISCAL_RPS ON NOTAFISCAL COMPUTED BY
  (CASE WHEN NRRPS IS NULL THEN NULL
        ELSE CDINSCMUNI || '|' || COALESCE(CDSERIERPSNOTA, '') || '|' || NRRPS END);
CREATE UNIQUE INDEX UX_NOTAFISCAL_NFSE ON NOTAFISCAL COMPUTED BY
  (CASE WHEN NRNOTAFISCSE IS NULL THEN NULL
        ELSE CDINSCMUNI || '|' || COALESCE(IDPADRAONFSE, '') || '|' || NRNOTAFISCSE END);

/* The list criteria: company, registrations, exit date range. */
CREATE INDEX IX_NOTAFISCAL_LISTA ON NOTAFISCAL (CDEMPRESA, CDINSCESTA, CDINSCMUNI, DTENTRSAID);
CREATE INDEX IX_NOTAFISCAL_CLIENTE ON NOTAFISCAL (NRINSJURNF);

/* Errors ("E") and warnings ("A") of an invoice's last transmission or cancellation. */
CREATE TABLE ERROSNF (
  NRSEQERRO     INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL,
  CDFILIAL      VARCHAR(4)    NOT NULL,
  NRLANCTONF    VARCHAR(10)   NOT NULL,
  IDTIPOERRO    VARCHAR(1)    NOT NULL,
  CDERRO        VARCHAR(100)  NOT NULL,
  DSERRO        VARCHAR(1000),
  NRSEQLOTERPS  VARCHAR(15),
  DTREGISTRO    TIMESTAMP     DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT PK_ERROSNF PRIMARY KEY (NRSEQERRO),
  CONSTRAINT FK_ERROSNF_NOTAFISCAL FOREIGN KEY (CDFILIAL, NRLANCTONF)
    REFERENCES NOTAFISCAL (CDFILIAL, NRLANCTONF) ON DELETE CASCADE,
  CONSTRAINT CK_ERROSNF_TIPO CHECK (IDTIPOERRO IN ('E', 'A'))
);
CREATE INDEX IX_ERROSNF_NOTA ON ERROSNF (CDFILIAL, NRLANCTONF);
