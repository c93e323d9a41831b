#include "transfer/source_window.h"

#include <utility>

TSourceWindow::TSourceWindow(TIBSQL& source) : source_(source) {
    if (!source_.Eof())
        TakeRow();
}

void TSourceWindow::Next() {
    tests_.pop_front();
    if (!tests_.empty())
        return;
    if (fetchFailure_)
        std::rethrow_exception(std::exchange(fetchFailure_, nullptr));
    // Nothing read ahead: the source is advanced now, and a failure is raised at once.
    source_.Next();
    if (!source_.Eof())
        TakeRow();
}

std::vector<ListedAnalysis*> TSourceWindow::Ahead(std::size_t count) {
    while (tests_.size() < count && !fetchFailure_ && !source_.Eof()) {
        try {
            source_.Next();
        } catch (...) {
            // Kept for its turn: the tests before it are examined as if nothing had failed.
            fetchFailure_ = std::current_exception();
            break;
        }
        if (!source_.Eof())
            TakeRow();
    }
    std::vector<ListedAnalysis*> ahead;
    for (std::size_t i = 0; i < tests_.size() && i < count; ++i)
        ahead.push_back(&tests_[i]);
    return ahead;
}

void TSourceWindow::TakeRow() {
    ListedAnalysis test;
    test.nom = source_.FieldByName("nom").AsInteger();
    const TIBXSQLVAR& codis = source_.FieldByName("codis");
    test.codis = codis.AsInteger();
    test.codisNull = codis.IsNull();
    test.day = source_.FieldByName("dat_issled").AsDate();
    test.fam = source_.FieldByName("fam").AsString();
    test.imja = source_.FieldByName("Imja").AsString();
    test.otch = source_.FieldByName("Otch").AsString();
    tests_.push_back(std::move(test));
}
