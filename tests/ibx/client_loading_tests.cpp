// Loading the client library by name. The library, once loaded, stays loaded for the
// process, so the failures are tried first and the successful load last, in one file.

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ClientLoading, MissingLibraryIsAClientErrorNamingTheFile) {
    setenv(ibx::kClientLibraryVariable, "libfbclient-not-here.so.2", 1);
    try {
        TIBDatabase database;
        FAIL() << "a database component was created without a client library";
    } catch (const EIBClientError& error) {
        EXPECT_STREQ(error.what(), "InterBase library libfbclient-not-here.so.2 not found in the "
                                   "path. Please install InterBase to use this functionality");
    }
}

TEST(ClientLoading, LibraryWithoutTheEntryPointsIsAnOperatingSystemError) {
    setenv(ibx::kClientLibraryVariable, "libz.so.1", 1);
    try {
        TIBDatabase database;
        FAIL() << "a library without the client's entry points was accepted";
    } catch (const EDatabaseError&) {
        FAIL() << "a missing entry point must not look like a database error";
    } catch (const EOSError& error) {
        EXPECT_NE(std::string(error.what()).find("isc_attach_database"), std::string::npos)
            << error.what();
    }
}

TEST(ClientLoading, ALaterCreationLoadsTheLibraryOnceItIsThere) {
    unsetenv(ibx::kClientLibraryVariable);
    EXPECT_EQ(ibx::ClientLibraryName(), "libfbclient.so.2");
    TIBDatabase first;
    // Pointing the setting elsewhere no longer matters: the library stays loaded.
    setenv(ibx::kClientLibraryVariable, "libfbclient-not-here.so.2", 1);
    EXPECT_NO_THROW(TIBDatabase second);
    unsetenv(ibx::kClientLibraryVariable);
}

} // namespace
