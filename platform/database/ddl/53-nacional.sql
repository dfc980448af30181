/* What the national NFS-e standard's gateway keeps besides the stored envelopes
   (52-webservice.sql). Statements end with ";". */

/* The DPS series of an RPS series, per municipal registration: the national standard
   numbers its DPS in series of digits only (up to 5, not all zeros). An RPS series of
   digits without a row is its own DPS series, unless another RPS series of the
   registration is mapped to it. Two RPS series never share a DPS series: their DPS
   would have the same identifier, and the second would be answered with the first's
   NFS-e. */
CREATE TABLE SERIEDPS (
  CDINSCMUNI   VARCHAR(16)  NOT NULL,
  CDSERIERPS   VARCHAR(5)   NOT NULL,
  NRSERIEDPS   VARCHAR(5)   NOT NULL,
  CONSTRAINT PK_SERIEDPS PRIMARY KEY (CDINSCMUNI, CDSERIERPS),
  CONSTRAINT UQ_SERIEDPS_DPS UNIQUE (CDINSCMUNI, NRSERIEDPS)
);

/* Every NFS-e the national service issued for us: its 50-digit access key (the key of
   the look-ups, the cancellation event and the DANFSe), the DPS identifier it came
   from, the NFS-e XML as the service returned it, and the DANFSe (its PDF) once
   fetched. Written by the gateway's own connection as soon as the answer is read, so
   an accepted NFS-e is on record even when the caller's write fails. */
CREATE TABLE NFSENACIONAL (
  CDINSCMUNI   VARCHAR(16)  NOT NULL,
  NRNFSE       VARCHAR(15)  NOT NULL,
  CHNFSE       VARCHAR(50)  NOT NULL,
  IDDPS        VARCHAR(45)  NOT NULL,
  CDSERIERPS   VARCHAR(5),
  NRRPS        VARCHAR(15),
  IDAMBIENTE   VARCHAR(1)   NOT NULL,
  DTREGISTRO   TIMESTAMP    NOT NULL,
  DSXMLNFSE    BLOB SUB_TYPE TEXT,
  DSPDF        BLOB SUB_TYPE BINARY,
  DTPDF        TIMESTAMP,
  CONSTRAINT PK_NFSENACIONAL PRIMARY KEY (CDINSCMUNI, NRNFSE),
  CONSTRAINT UQ_NFSENACIONAL_CHAVE UNIQUE (CHNFSE)
);
CREATE INDEX IX_NFSENACIONAL_DPS ON NFSENACIONAL (IDDPS);
