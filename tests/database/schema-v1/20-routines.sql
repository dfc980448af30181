/* Routines that the InterBase text of the series query uses: PARAM turns a parameter
   into a one-row relation, so a null parameter can be tested in a join; NVLSTR gives
   its second argument when the first is null. Bodies use "^" as terminator. */

SET TERM ^ ;

CREATE PROCEDURE PARAM (P VARCHAR(100))
RETURNS (PARAM VARCHAR(100))
AS
BEGIN
  PARAM = P;
  SUSPEND;
END^

CREATE FUNCTION NVLSTR (A VARCHAR(1000), B VARCHAR(1000))
RETURNS VARCHAR(1000)
AS
BEGIN
  IF (A IS NULL) THEN
    RETURN B;
  RETURN A;
END^

SET TERM ; ^
