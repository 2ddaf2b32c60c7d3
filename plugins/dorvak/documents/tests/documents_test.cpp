/*
 * Runs the assembler and XML highlighters on a real QTextDocument and checks the extensions that
 * create them. Each test gives a highlighter's format indices distinct red values, attaches it to
 * a document and rehighlights. It then reads each character's format back from the block layout as
 * a digit, beside the block's user state and user data.
 */
#include "dorvak/plugin/documents/documentextensions.h"
#include "dorvak/plugin/documents/highlighters.h"

#include "morrow/shell/testing/widgettest.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

class Documents : public WidgetTest {
protected:
    // The format index of every character of a block, by the colour the
    // test gives each index (0: no format).
    static QString indices(const QTextBlock& block) {
        // Block length counts the trailing block separator, so the string holds one digit per
        // visible character; the bound on i stops a range that reaches the separator from writing
        // past the end.
        QString text(block.length() - 1, QLatin1Char('0'));
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            for (int i = range.start; i < range.start + range.length && i < text.size(); ++i)
                text[i] = QChar(u'0' + range.format.foreground().color().red());
        return text;
    }
    static void giveFormats(SyntaxHighlighter& highlighter, int count) {
        for (int index = 1; index <= count; ++index)
            highlighter.textFormat(index)->setForeground(QColor(index, 0, 0));
    }
};

TEST_F(Documents, AssemblerInTheEditor) {
    QTextDocument document;
    auto* highlighter = new DorAsmSyntaxHighlighter;
    giveFormats(*highlighter, 8);
    document.setPlainText(QStringLiteral("loop: r0 = M[r1 + 2]; /* start\nstill */ x"));
    highlighter->setDocument(&document);
    highlighter->rehighlight();
    const QTextBlock first = document.firstBlock();
    EXPECT_EQ(indices(first), QStringLiteral("888811111111111111311122222222"));
    EXPECT_EQ(first.userState(), 4);
    EXPECT_EQ(indices(first.next()), QStringLiteral("2222222211"));
    const auto* data = dynamic_cast<ExtraTextBlockData*>(first.userData());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->brackets().size(), 2);
    EXPECT_EQ(data->brackets().first().position, 12);
    EXPECT_EQ(data->brackets().last().character, QChar(u']'));
    delete highlighter;
}

TEST_F(Documents, MissingFormatsLeaveTheTextAlone) {
    QTextDocument document;
    auto* highlighter = new DorAsmSyntaxHighlighter;
    giveFormats(*highlighter, 1);  // a type with fewer formats than the highlighter uses
    document.setPlainText(QStringLiteral("r0 = 1; // c"));
    highlighter->setDocument(&document);
    highlighter->rehighlight();
    // Only format 1 is coloured: "r0 = " and "; " show it, while the number and the comment "// c"
    // show 0.
    EXPECT_EQ(indices(document.firstBlock()), QStringLiteral("111110110000"));
    delete highlighter;
}

TEST_F(Documents, TheTwoTypes) {
    auto* asmType = new AsmDocumentExtension;
    IExtension* extension = nullptr;
    ASSERT_EQ(asmType->queryInterface(IID_IExtension, reinterpret_cast<QUnknownInterface**>(&extension)), QS_OK);
    EXPECT_EQ(extension->type(), 4);
    EXPECT_EQ(extension->name(), QStringLiteral("Asm Document Template Extension"));
    QUnknownInterface* out = nullptr;
    ASSERT_EQ(extension->queryInterface(IID_ITextDocTemplate, &out), QS_OK);
    auto* type = static_cast<ITextDocTemplate*>(out);
    EXPECT_EQ(type->name(), QStringLiteral("Dorvak Assembler File"));
    EXPECT_EQ(type->description(), QStringLiteral("Creates a Dorvak assembler source file"));
    EXPECT_EQ(type->extensions(), QStringList{QStringLiteral("asm")});
    EXPECT_EQ(type->icon().size(), QSize(32, 32));
    EXPECT_EQ(type->createIndenter(), nullptr);
    SyntaxHighlighter* highlighter = type->createSyntaxHighlighter();
    EXPECT_NE(dynamic_cast<DorAsmSyntaxHighlighter*>(highlighter), nullptr);
    delete highlighter;
    // A failed query leaves out null and, by the expected counts, takes no reference: releasing
    // the template leaves 1, the extension's release reaches 0.
    EXPECT_EQ(type->queryInterface(IID_IBuildEnvironment, &out), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(type->release(), 1u);
    EXPECT_EQ(extension->release(), 0u);

    MapDocumentExtension mapType;
    EXPECT_EQ(mapType.extensionName(), QStringLiteral("Dorvak Mapfile Document Template Extension"));
    EXPECT_EQ(mapType.templateName(), QStringLiteral("Dorvak Memory Map File"));
    EXPECT_EQ(mapType.extensions(), QStringList{QStringLiteral("map")});
    EXPECT_EQ(mapType.icon().size(), QSize(32, 32));
    QTextDocument document;
    SyntaxHighlighter* xml = mapType.createSyntaxHighlighter();
    giveFormats(*xml, 6);
    document.setPlainText(QStringLiteral("<mapping side=\"DM\" tag=\"x\"/>"));
    xml->setDocument(&document);
    xml->rehighlight();
    // The known tag "mapping" gets 5 and the attribute "side" 6, the unknown "tag" stays 1, and
    // only the text between quotes is 4.
    EXPECT_EQ(indices(document.firstBlock()), QStringLiteral("1555555516666114411111114111"));
    delete xml;
}

}  // namespace
