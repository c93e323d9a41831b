/*
 * Demonstration contents of the patient database. UTF-8 text: load it through a
 * UTF8 connection and the server stores it in the WIN1251 columns.
 *
 * Same codes as the laboratory's dictionaries, other keys. Card 1003 belongs to a
 * Сидоров (the laboratory's test 3 says Тимофеев), card 1004 does not exist, card
 * 1006 has no patronymic, and today's blood count of card 1005 is already here, as the
 * laboratory holds it (so that a run finds the record agreeing, and stays silent).
 */

INSERT INTO sp_lab_issled (n_lissl, cod, name) VALUES (51, 101, 'Общий анализ крови');
INSERT INTO sp_lab_issled (n_lissl, cod, name) VALUES (52, 102, 'Биохимический анализ крови');

INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (61, 201, 'Гемоглобин');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (62, 202, 'Эритроциты');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (63, 203, 'Лейкоциты');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (64, 211, 'Глюкоза');
INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (65, 212, 'Холестерин');

INSERT INTO karta (nom, fam, Imja, Otch) VALUES (1001, 'Иванов', 'Иван', 'Иванович');
INSERT INTO karta (nom, fam, Imja, Otch) VALUES (1002, 'Петрова', 'Мария', 'Сергеевна');
INSERT INTO karta (nom, fam, Imja, Otch) VALUES (1003, 'Сидоров', 'Алексей', 'Петрович');
INSERT INTO karta (nom, fam, Imja, Otch) VALUES (1005, 'Кузнецова', 'Ольга', 'Николаевна');
INSERT INTO karta (nom, fam, Imja, Otch) VALUES (1006, 'Смирнов', 'Дмитрий', NULL);

INSERT INTO lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)
VALUES (1005, 51, 61, CURRENT_DATE, '119 г/л');

COMMIT;
