/*
 * Demonstration contents of the laboratory database. UTF-8 text: load it through a
 * UTF8 connection and the server stores it in the WIN1251 columns.
 *
 * The dictionary keys differ from the patient database's on purpose; only the codes
 * agree. Tests of today, per patient:
 *   1001 Иванов      card matches               -> copied (3 indicators)
 *   1002 Петрова     card matches, one NULL     -> copied without the NULL row
 *   1003 Тимофеев    card says Сидоров          -> not copied (surname initial)
 *   1004 Васильев    no card                    -> not copied
 *   1005 Кузнецова   already in patient db      -> not copied (duplicate)
 *   1006 Смирнов     card has no patronymic     -> copied by the daily run
 * and one test of yesterday (1001), which the daily run leaves alone.
 */

INSERT INTO sp_lab_issled (n_lissl, cod, name) VALUES (1, 101, 'Общий анализ крови');
INSERT INTO sp_lab_issled (n_lissl, cod, name) VALUES (2, 102, 'Биохимический анализ крови');

INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (1, 201, 'Гемоглобин');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (2, 202, 'Эритроциты');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (3, 203, 'Лейкоциты');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (4, 211, 'Глюкоза');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (5, 212, 'Холестерин');

INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (1, 1, 1001, CURRENT_DATE, 'Иванов', 'Иван', 'Иванович');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (2, 2, 1002, CURRENT_DATE, 'Петрова', 'Мария', 'Сергеевна');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (3, 1, 1003, CURRENT_DATE, 'Тимофеев', 'Алексей', 'Петрович');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (4, 1, 1004, CURRENT_DATE, 'Васильев', 'Олег', 'Игоревич');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (5, 1, 1005, CURRENT_DATE, 'Кузнецова', 'Ольга', 'Николаевна');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (6, 1, 1006, CURRENT_DATE, 'Смирнов', 'Дмитрий', 'Андреевич');
INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
VALUES (7, 2, 1001, CURRENT_DATE - 1, 'Иванов', 'Иван', 'Иванович');

INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (1, 1, 1, 1, '135 г/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (2, 1, 1, 2, '4,5');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (3, 1, 1, 3, '6,2');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (4, 2, 2, 4, '5,1 ммоль/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (5, 2, 2, 5, NULL);
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (6, 3, 1, 1, '128 г/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (7, 4, 1, 1, '141 г/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (8, 5, 1, 1, '119 г/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (9, 6, 1, 1, '150 г/л');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (10, 6, 1, 3, 'в норме');
INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) VALUES (11, 7, 2, 4, '4,8 ммоль/л');

COMMIT;
