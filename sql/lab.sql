/*
 * Laboratory database: test-type and indicator dictionaries, the tests with the
 * patient's card number and name, and the indicator results of each test.
 *
 * Run it on a freshly created database (dialect 3, default character set
 * WIN1251); the CREATE DATABASE / CONNECT line and the dialect are left to whoever
 * runs the file, so one file serves every database path.
 */

CREATE TABLE sp_lab_issled (
    n_lissl INTEGER NOT NULL PRIMARY KEY,
    cod     INTEGER,
    name    VARCHAR(100)
);

CREATE TABLE sp_priz_lab_issl (
    n_prlab INTEGER NOT NULL PRIMARY KEY,
    cod     INTEGER,
    name    VARCHAR(100)
);

/* No foreign keys: the laboratory keeps tests whose type has since left the dictionary. */
CREATE TABLE issled (
    n_issled   INTEGER NOT NULL PRIMARY KEY,
    n_lissl    INTEGER,
    nom        INTEGER,
    dat_issled DATE,
    fam        VARCHAR(40),
    Imja       VARCHAR(30),
    Otch       VARCHAR(30)
);

CREATE TABLE lab_issl_bol (
    n_lbol   INTEGER NOT NULL PRIMARY KEY,
    n_issled INTEGER,
    n_lissl  INTEGER,
    n_prlab  INTEGER,
    result   VARCHAR(60)
);

CREATE INDEX issled_dat_issled ON issled (dat_issled);
CREATE INDEX issled_nom ON issled (nom);
CREATE INDEX sp_lab_issled_cod ON sp_lab_issled (cod);
CREATE INDEX sp_priz_lab_issl_cod ON sp_priz_lab_issl (cod);
CREATE INDEX lab_issl_bol_n_issled ON lab_issl_bol (n_issled);

/* Readers of the laboratory data connect in role DOK; the role may only read. */
CREATE ROLE DOK;
GRANT SELECT ON sp_lab_issled TO ROLE DOK;
GRANT SELECT ON sp_priz_lab_issl TO ROLE DOK;
GRANT SELECT ON issled TO ROLE DOK;
GRANT SELECT ON lab_issl_bol TO ROLE DOK;

COMMIT;
