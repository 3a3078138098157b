/*
 * Checks the fixed user-facing texts of ResiStudioError and how its values compare, hash and
 * travel as exceptions. One test holds a table of cases with their exact wording, so a change of
 * text in the product has to be made here too. The other covers use as a set key and catching
 * through the base class.
 */
#include "resi/records/ResiStudioError.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

TEST(ResiStudioError, DescriptionsAreTheInterfaceTexts)
{
    const std::pair<ResiStudioError::Case, QString> cases[] = {
        {ResiStudioError::signIn, u"Sign in to Resi Studio to update this countdown."_s},
        {ResiStudioError::rejected,
            u"Resi rejected sign-in. Check the account in Resi Studio; additional verification or single "
            u"sign-on may require a different supported sign-in method."_s},
        {ResiStudioError::response, u"Resi returned incomplete or unsupported decoder timing."_s},
        {ResiStudioError::network, u"Resi Studio could not be reached. The last countdown may be out of date."_s},
        {ResiStudioError::denied, u"This Resi account cannot read the selected venue or event."_s},
        {ResiStudioError::account,
            u"This countdown belongs to another Resi organization. Sign in to that organization."_s},
        {ResiStudioError::canceled, u"Resi sign-in was canceled."_s},
    };
    for (const auto &[code, text] : cases) {
        const ResiStudioError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(ResiStudioError::description(code), text);
        // what() gives the same text in UTF-8; the temporary byte array lives until the comparison
        // is done.
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
}

TEST(ResiStudioError, ComparesAndHashesByCase)
{
    EXPECT_EQ(ResiStudioError(ResiStudioError::signIn), ResiStudioError(ResiStudioError::signIn));
    EXPECT_NE(ResiStudioError(ResiStudioError::signIn), ResiStudioError(ResiStudioError::account));

    // The repeated denied collapses, so three entries leave two: denied and network.
    const QSet<ResiStudioError::Case> codes {
        ResiStudioError::denied, ResiStudioError::denied, ResiStudioError::network};
    EXPECT_EQ(codes.size(), 2);

    // Caught by reference to the base class, the error must still give the description of the case
    // that was thrown.
    try {
        throw ResiStudioError(ResiStudioError::response);
    } catch (const DescribedError &error) {
        EXPECT_EQ(error.errorDescription(), ResiStudioError::description(ResiStudioError::response));
    }
}
