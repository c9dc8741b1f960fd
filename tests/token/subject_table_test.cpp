// The Windows build's subject text (CertNameToStrW under Wine) against the
// table the Linux build is held to (common/subject_cases.h), for the names
// where Wine gives Windows's text.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include "subject_cases.h"
#include "token/cert_record.h"

TEST(SubjectTable, WindowsTextWhereWineAgrees) {
    for (const subjectcases::Case& c : subjectcases::Cases()) {
        if (!c.wineAgrees) continue;
        std::vector<unsigned char> der = subjectcases::EncodeName(c);
        CERT_INFO info = {};
        info.Subject.cbData = static_cast<DWORD>(der.size());
        info.Subject.pbData = der.data();
        EXPECT_EQ(SubjectText(&info), c.text);
    }
}
