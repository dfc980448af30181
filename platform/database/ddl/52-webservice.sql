/* The envelopes of the municipality's NFS-e web service: every request the
   application server's web-service gateway sent and the reply it got, per RPS (or
   per NFS-e for a cancellation or a look-up by NFS-e). The request is written before
   it leaves and the reply after it answers, through the gateway's own connection, so
   a crash in between leaves the request without a reply: the proof that it may have
   reached the municipality. Passwords are masked. Statements end with ";". */

CREATE SEQUENCE GEN_WSENVELOPE;

/* DSOPERACAO: the service's operation (GerarNota, CancelarNota,
   ConsultarNfseServicoPrestado, ConsultarRpsServicoPrestado). NRSTATUSHTTP and
   DSRESPOSTA stay null while no answer came; DSFALHA says why there is none. */
CREATE TABLE WSENVELOPE (
  NRENVELOPE    BIGINT        NOT NULL,
  CDINSCMUNI    VARCHAR(16)   NOT NULL,
  CDSERIERPS    VARCHAR(5),
  NRRPS         VARCHAR(15),
  NRNFSE        VARCHAR(15),
  DSOPERACAO    VARCHAR(40)   NOT NULL,
  DSURL         VARCHAR(300)  NOT NULL,
  DTENVIO       TIMESTAMP     NOT NULL,
  DTRESPOSTA    TIMESTAMP,
  NRSTATUSHTTP  INTEGER,
  DSFALHA       VARCHAR(1000),
  DSREQUISICAO  BLOB SUB_TYPE TEXT NOT NULL,
  DSRESPOSTA    BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_WSENVELOPE PRIMARY KEY (NRENVELOPE)
);
CREATE INDEX IX_WSENVELOPE_RPS ON WSENVELOPE (CDINSCMUNI, CDSERIERPS, NRRPS);
CREATE INDEX IX_WSENVELOPE_NFSE ON WSENVELOPE (CDINSCMUNI, NRNFSE);
