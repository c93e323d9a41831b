/*
 * Patient database: the patient cards, the same two dictionaries as the laboratory
 * (same codes, keys of its own) and the indicator results copied in.
 *
 * Run it on a freshly created database (dialect 3, default character set
 * WIN1251); the CREATE DATABASE / CONNECT line and the dialect are left to whoever
 * runs the file.
 */

SET TERM ^ ;

CREATE TABLE karta (
    nom  INTEGER NOT NULL PRIMARY KEY,
    fam  VARCHAR(40),
    Imja VARCHAR(30),
    Otch VARCHAR(30)
)^

CREATE TABLE sp_lab_issled (
    n_lissl INTEGER NOT NULL PRIMARY KEY,
    cod     INTEGER,
    name    VARCHAR(100)
)^

CREATE TABLE sp_priz_lab_issl (
    n_prlab INTEGER NOT NULL PRIMARY KEY,
    cod     INTEGER,
    name    VARCHAR(100)
)^

CREATE TABLE lab_issl_bol (
    n_isbol     INTEGER NOT NULL PRIMARY KEY,
    nom         INTEGER,
    n_lissl     INTEGER,
    n_prlab     INTEGER,
    date_issled DATE,
    result      VARCHAR(60)
)^

CREATE INDEX lab_issl_bol_nom_date ON lab_issl_bol (nom, date_issled)^
CREATE INDEX sp_lab_issled_cod ON sp_lab_issled (cod)^
CREATE INDEX sp_priz_lab_issl_cod ON sp_priz_lab_issl (cod)^

/* Writers leave n_isbol out; the database numbers the rows itself. */
CREATE GENERATOR gen_lab_issl_bol^

CREATE TRIGGER lab_issl_bol_bi FOR lab_issl_bol
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.n_isbol IS NULL) THEN
        NEW.n_isbol = GEN_ID(gen_lab_issl_bol, 1);
END^

SET TERM ; ^

/* The copying programs connect in role DOK: read everything, add results only. */
CREATE ROLE DOK;
GRANT SELECT ON karta TO ROLE DOK;
GRANT SELECT ON sp_lab_issled TO ROLE DOK;
GRANT SELECT ON sp_priz_lab_issl TO ROLE DOK;
GRANT SELECT, INSERT ON lab_issl_bol TO ROLE DOK;
/* Since Firebird 3 taking a generator value is a privilege of its own. Granted to the
   trigger, not the role: a writer gets its key numbered without being able to move
   the generator itself. */
GRANT USAGE ON GENERATOR gen_lab_issl_bol TO TRIGGER lab_issl_bol_bi;

COMMIT;
