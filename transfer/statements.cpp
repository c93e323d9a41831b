#include "transfer/statements.h"

namespace transfer_sql {
const char* const kSourcePeriod =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled between :FirstDay and :LastDay "
    "order by issled.dat_issled";
const char* const kSourceServerToday =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled = current_date "
    "order by issled.dat_issled";
// The listed days as a mask, one character a day from :MaskStart on ('1': listed), so that
// one statement with a fixed number of parameters lists any set of days.
const char* const kSourceDays =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled between :FirstDay and :LastDay "
    "and substring(cast(:Mask as varchar(8000)) from "
    "cast(issled.dat_issled - cast(:MaskStart as date) as integer) + 1 for 1) = '1' "
    "order by issled.dat_issled";
const char* const kPatientMatch = "select first 1 nom, fam, Imja, Otch from karta "
                                  "where nom = :nom and fam starting with :fam "
                                  "and Imja starting with :Imja";
const char* const kPatientMatchWithPatronymic =
    "select first 1 nom, fam, Imja, Otch from karta "
    "where nom = :nom and fam starting with :fam "
    "and Imja starting with :Imja and Otch starting with :Otch";
const char* const kDuplicateCheck =
    "select first 1 lab_issl_bol.n_isbol "
    "from lab_issl_bol join sp_lab_issled on sp_lab_issled.n_lissl = lab_issl_bol.n_lissl "
    "where lab_issl_bol.nom = :nom and sp_lab_issled.cod = :codis "
    "and lab_issl_bol.date_issled = :dat_issled";
const char* const kIndicators =
    "select issled.nom, issled.dat_issled, lab_issl_bol.n_lissl, lab_issl_bol.n_prlab, "
    "lab_issl_bol.result, sp_priz_lab_issl.cod, sp_priz_lab_issl.name, "
    "sp_lab_issled.cod as codis "
    "from issled "
    "join lab_issl_bol on lab_issl_bol.n_issled = issled.n_issled "
    "join sp_priz_lab_issl on sp_priz_lab_issl.n_prlab = lab_issl_bol.n_prlab "
    "join sp_lab_issled on sp_lab_issled.n_lissl = lab_issl_bol.n_lissl "
    "where issled.nom = :nom and sp_lab_issled.cod = :codis "
    "and issled.dat_issled = :dat_issled and lab_issl_bol.result is not null";
// The left join makes the test lead, found by its card, and its results follow by their
// test, whatever the index statistics say (taken when the tables were empty they make the
// inner join read every result of the laboratory for each test); the WHERE on the results'
// columns drops what the left join adds.
const char* const kIndicatorsOfTypeKey =
    "select b.n_prlab, b.result from issled i left join lab_issl_bol b on b.n_issled = i.n_issled "
    "where i.nom = :nom and i.dat_issled = :dat_issled and b.n_lissl = :n_lissl "
    "and b.result is not null";
// The indicators' names are read too, though not kept: so that a dictionary whose names
// the indicator query cannot read fails here as it fails there.
const char* const kLabKeys =
    "select 0 as dictionary, n_lissl as lab_key, cod, "
    "cast(null as type of column sp_priz_lab_issl.name) as name from sp_lab_issled "
    "union all select 1, n_prlab, cod, name from sp_priz_lab_issl";
const char* const kTypeLookup = "select first 1 * from sp_lab_issled where cod = :codis";
const char* const kIndicatorLookup = "select first 1 * from sp_priz_lab_issl where cod = :cod";
const char* const kResultPresent = "select first 1 n_isbol from lab_issl_bol "
                                   "where nom = :nom and n_lissl = :n_lissl and n_prlab = :n_prlab "
                                   "and date_issled = :date_issled";
const char* const kResultInsert =
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
    "values (:nom, :n_lissl, :n_prlab, :date_issled, :result)";
// The server's own prefix test, as in the patient match: a NULL column differs from any
// prefix, an empty prefix is met by any column that is not NULL.
const char* const kCardInitials =
    "select first 1 "
    "case when fam starting with :fam then 0 else 1 end as surname_differs, "
    "case when Imja starting with :Imja then 0 else 1 end as first_name_differs, "
    "case when Otch starting with :Otch then 0 else 1 end as patronymic_differs "
    "from karta where nom = :nom";
const char* const kLabTypeNames = "select cod, name from sp_lab_issled";
#define LAB_TYPE_UNKNOWN_OF_CARD                                                                   \
    "select issled.dat_issled, issled.n_lissl from issled "                                        \
    "where issled.nom = :nom and not exists (select 1 from sp_lab_issled "                         \
    "where sp_lab_issled.n_lissl = issled.n_lissl) and "
const char* const kLabTypeUnknownPeriod = LAB_TYPE_UNKNOWN_OF_CARD
    "issled.dat_issled between :FirstDay and :LastDay order by issled.dat_issled";
const char* const kLabTypeUnknownServerToday =
    LAB_TYPE_UNKNOWN_OF_CARD "issled.dat_issled = current_date order by issled.dat_issled";
const char* const kLabTypeUnknownDays = LAB_TYPE_UNKNOWN_OF_CARD
    "issled.dat_issled between :FirstDay and :LastDay "
    "and substring(cast(:Mask as varchar(8000)) from "
    "cast(issled.dat_issled - cast(:MaskStart as date) as integer) + 1 for 1) = '1' "
    "order by issled.dat_issled";
#undef LAB_TYPE_UNKNOWN_OF_CARD
// As the duplicate check finds them: under any type key whose code is the test's, so that a
// code the dictionary holds twice finds the rows of both keys.
const char* const kRecordResults =
    "select (select first 1 sp_priz_lab_issl.cod from sp_priz_lab_issl "
    "where sp_priz_lab_issl.n_prlab = lab_issl_bol.n_prlab) as cod, lab_issl_bol.result "
    "from lab_issl_bol where lab_issl_bol.nom = :nom "
    "and lab_issl_bol.date_issled = :dat_issled and exists (select 1 from sp_lab_issled "
    "where sp_lab_issled.n_lissl = lab_issl_bol.n_lissl and sp_lab_issled.cod = :codis)";
#define RECORD_TESTS_OF_DAYS(condition)                                                            \
    "select k.nom, k.codis, k.date_issled, count(*) as results from (select lab_issl_bol.nom, "    \
    "(select first 1 sp_lab_issled.cod from sp_lab_issled "                                        \
    "where sp_lab_issled.n_lissl = lab_issl_bol.n_lissl) as codis, lab_issl_bol.date_issled "      \
    "from lab_issl_bol where " condition ") k group by k.nom, k.codis, k.date_issled"
const char* const kRecordTestsPeriod =
    RECORD_TESTS_OF_DAYS("lab_issl_bol.date_issled between :FirstDay and :LastDay");
const char* const kRecordTestsDays = RECORD_TESTS_OF_DAYS(
    "lab_issl_bol.date_issled between :FirstDay and :LastDay "
    "and substring(cast(:Mask as varchar(8000)) from "
    "cast(lab_issl_bol.date_issled - cast(:MaskStart as date) as integer) + 1 for 1) = '1'");
#undef RECORD_TESTS_OF_DAYS
const char* const kLaboratoryToday = "select current_date as today from rdb$database";
const char* const kSetSavepoint = "SAVEPOINT TRANSFER_TEST";
const char* const kUndoAnalysis = "ROLLBACK TO SAVEPOINT TRANSFER_TEST";
const char* const kTypeCodesUsed = "select t.cod as cod, min(t.name) as name, count(*) as uses, "
                                   "min(i.dat_issled) as first_day, max(i.dat_issled) as last_day "
                                   "from issled i join sp_lab_issled t on t.n_lissl = i.n_lissl "
                                   "where i.dat_issled between current_date - cast(:back as "
                                   "integer) and current_date and t.cod > 0 group by t.cod "
                                   "order by t.cod";
const char* const kTypeCodesUsedUnnamed =
    "select t.cod as cod, cast('' as varchar(1)) as name, count(*) "
    "as uses, min(i.dat_issled) as first_day, max(i.dat_issled) as "
    "last_day from issled i join sp_lab_issled t on t.n_lissl = "
    "i.n_lissl where i.dat_issled between current_date - "
    "cast(:back as integer) and current_date and t.cod > 0 group "
    "by t.cod order by t.cod";
const char* const kIndicatorCodesUsed =
    "select p.cod as cod, min(p.name) as name, count(*) as uses, "
    "min(i.dat_issled) as first_day, max(i.dat_issled) as last_day from issled i "
    "join lab_issl_bol r on r.n_issled = i.n_issled join sp_priz_lab_issl p on "
    "p.n_prlab = r.n_prlab where i.dat_issled between current_date - cast(:back "
    "as integer) and current_date and r.result is not null and p.cod > 0 group "
    "by p.cod order by p.cod";
const char* const kTypeCodesHeld =
    "select cod, n_lissl as dictionary_key from sp_lab_issled where cod > 0";
const char* const kIndicatorCodesHeld =
    "select cod, n_prlab as dictionary_key from sp_priz_lab_issl where cod > 0";
} // namespace transfer_sql
