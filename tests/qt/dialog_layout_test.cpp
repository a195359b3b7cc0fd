// The Qt windows are built from the tables in app/qt/dialog_template.cpp; the Windows program from
// the dialog resources of app/win32/zentab.rc. This test reads the resource script (with the names
// of app/resource.h) and fails on any difference between the two: order, kinds, IDs, texts,
// positions and sizes in dialog units, the styles the Qt window reproduces, captions, sizes and
// the font. A style the Qt window does not model fails too, until someone decides what it means.

#include "app/qt/dialog_template.h"
#include "app/qt/levadi_window.h"
#include "app/resource.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QStringList>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The names of resource.h: numbers and texts (string literals and names of other texts, joined).

struct HEADER_NAMES {
    // Each name maps to the rest of its #define line, trimmed of leading blanks and kept
    // unevaluated, so "IDC_ZIP 1001" stores "1001"; a later #define of the same name overwrites
    // the earlier one.
    std::map<std::string, std::string> definitions;
};

// A C string literal starting at text[*pPos] (the opening quote); its value, with the escapes
// the header and the script use decoded. Moves *pPos past the closing quote.
std::optional<std::string> ReadLiteral(std::string_view text, std::size_t* pPos) {
    std::string value;
    // Starts one past the opening quote; the loop stops at the first quote that is not escaped.
    std::size_t i = *pPos + 1;
    while (i < text.size() && text[i] != '"') {
        // A backslash that is the last character has no escape to pair with, so it is copied as
        // is, and the missing closing quote then fails the literal.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char esc = text[i + 1];
            switch (esc) {
            case 'n':
                value.push_back('\n');
                break;
            case 't':
                value.push_back('\t');
                break;
            case '\\':
            case '"':
                value.push_back(esc);
                break;
            // Any other escape (such as \x or \r) makes the whole literal unreadable instead of
            // being copied with a wrong value.
            default:
                return std::nullopt;
            }
            i += 2;
            continue;
        }
        value.push_back(text[i++]);
    }
    // No closing quote: *pPos is left where it was, and callers stop on the nullopt.
    if (i >= text.size()) {
        return std::nullopt;
    }
    *pPos = i + 1;
    return value;
}

// Only lines whose first word is exactly "#define" count; "# define" or a line with no name after
// the directive is skipped.
HEADER_NAMES ReadHeader(const std::string& text) {
    HEADER_NAMES names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive;
        std::string name;
        words >> directive >> name;
        if (directive != "#define" || name.empty()) {
            continue;
        }
        std::string rest;
        std::getline(words, rest);
        const std::size_t first = rest.find_first_not_of(" \t");
        names.definitions[name] = first == std::string::npos ? "" : rest.substr(first);
    }
    return names;
}

// A number of the header ("1000", "0xE146", "(-1)"), following names to their definitions.
std::optional<int> NumberOf(const HEADER_NAMES& names, std::string text, int nDepth = 0) {
    // Caps how deep names can point to other names at 8 levels, so a name defined in terms of
    // itself ends with nullopt instead of endless recursion.
    if (nDepth > 8) {
        return std::nullopt;
    }
    // One outer pair of parentheses is dropped, so "(-1)" parses as -1; "()" is too short to strip
    // and falls through to the name lookup.
    if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
    }
    // Text starting with a digit or '-' is parsed as a number. Anything else is taken as a name to
    // look up.
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
        try {
            std::size_t nUsed = 0;
            // Base 0 lets stol read "0xE146" as hex and a leading 0 as octal; requiring every
            // character to be used makes "12L" or "5 // note" fail instead of reading 12 or 5.
            const long nValue = std::stol(text, &nUsed, 0);
            return nUsed == text.size() ? std::optional<int>(static_cast<int>(nValue))
                                        : std::nullopt;
        } catch (const std::logic_error&) {
            // stol throws invalid_argument for "-" alone and out_of_range for huge values; both
            // derive from logic_error.
            return std::nullopt;
        }
    }
    const auto it = names.definitions.find(text);
    // A name is resolved by parsing its definition the same way, one level deeper.
    return it == names.definitions.end() ? std::nullopt : NumberOf(names, it->second, nDepth + 1);
}

// A text of the header: string literals and names of texts, in a row.
std::optional<std::string> TextOf(const HEADER_NAMES& names, std::string_view text,
                                  int nDepth = 0) {
    if (nDepth > 8) {
        return std::nullopt;
    }
    std::string value;
    std::size_t i = 0;
    // Literals and names are joined in order with blanks between them dropped. With A defined as
    // "Zip" and B as A " code:", B gives "Zip code:".
    while (i < text.size()) {
        const char ch = text[i];
        if (ch == ' ' || ch == '\t') {
            ++i;
        } else if (ch == '"') {
            const std::optional<std::string> literal = ReadLiteral(text, &i);
            if (!literal) {
                return std::nullopt;
            }
            value += *literal;
        } else {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                ++end;
            }
            const auto it = names.definitions.find(std::string(text.substr(i, end - i)));
            // end == i means the character is neither a quote nor part of a name (for example '('
            // or '+'), which this reader does not evaluate.
            if (end == i || it == names.definitions.end()) {
                return std::nullopt;
            }
            const std::optional<std::string> part = TextOf(names, it->second, nDepth + 1);
            if (!part) {
                return std::nullopt;
            }
            value += *part;
            i = end;
        }
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// One dialog resource of the script.

struct TOKEN {
    // Set only for string literals, so a literal "," or "|" is never mistaken for a separator.
    bool bLiteral = false;
    std::string text; // a word, ",", "|", or a literal's value
};

struct RC_CONTROL {
    std::string statement; // CONTROL or ICON
    std::string text;      // the text, or the icon's resource name
    int nID = 0;
    std::string className;
    std::set<std::string> styles;
    // Position and size in dialog units, in the order x, y, width, height that the script uses.
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct RC_DIALOG {
    int cx = 0, cy = 0;
    std::string caption;
    std::set<std::string> styles;
    std::set<std::string> exStyles;
    // Zero when the script has no FONT statement.
    int nFontPoints = 0;
    std::string fontFace;
    std::vector<RC_CONTROL> controls;
};

// Splits the script into words, commas, bars and decoded string literals; whitespace and //
// comments are dropped. "WS_GROUP,4" yields "WS_GROUP", ",", "4".
std::vector<TOKEN> Tokenize(std::string_view text, std::vector<std::string>* pErrors) {
    std::vector<TOKEN> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (std::isspace(static_cast<unsigned char>(ch))) {
            ++i;
        } else if (text.substr(i, 2) == "//") {
            i = text.find('\n', i);
            i = i == std::string_view::npos ? text.size() : i;
        } else if (ch == ',' || ch == '|') {
            tokens.push_back({false, std::string(1, ch)});
            ++i;
        } else if (ch == '"') {
            const std::optional<std::string> literal = ReadLiteral(text, &i);
            if (!literal) {
                // Tokenizing stops at an unreadable literal; the tokens read so far are still
                // returned, so the reader goes on with a cut-off list and reports what is then
                // missing.
                pErrors->push_back("a string the test cannot read");
                return tokens;
            }
            tokens.push_back({true, *literal});
        } else {
            const std::size_t start = i;
            // A word runs until whitespace, a comma, a bar or a quote, so "IDC_ZIP,\"Edit\""
            // splits into three tokens without any blanks.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != ',' && text[i] != '|' && text[i] != '"') {
                ++i;
            }
            tokens.push_back({false, std::string(text.substr(start, i - start))});
        }
    }
    return tokens;
}

// Reads the dialog resource `name DIALOGEX ...` up to its END; differences found on the way
// (statements the test does not know, names the header does not define) go to *pErrors.
class DIALOG_READER {
public:
    // The reader keeps a reference to names and a pointer to the caller's error list; both must
    // outlive it.
    DIALOG_READER(const HEADER_NAMES& names, std::vector<std::string>* pErrors)
        : m_names(names), m_pErrors(pErrors) {}

    std::optional<RC_DIALOG> Read(const std::string& script, const std::string& name) {
        std::vector<std::string> tokenErrors;
        // The whole script is tokenized again on each call, and its token errors are added to the
        // same list as the parse errors.
        m_tokens = Tokenize(script, &tokenErrors);
        m_pErrors->insert(m_pErrors->end(), tokenErrors.begin(), tokenErrors.end());
        m_nPos = 0;
        // Finds the first place where the dialog's name is followed by DIALOGEX; a name appearing
        // elsewhere, not followed by DIALOGEX, is skipped.
        while (m_nPos + 1 < m_tokens.size() &&
               !(m_tokens[m_nPos].text == name && m_tokens[m_nPos + 1].text == "DIALOGEX")) {
            ++m_nPos;
        }
        if (m_nPos + 1 >= m_tokens.size()) {
            Fail("no dialog resource " + name);
            return std::nullopt;
        }
        m_nPos += 2;
        RC_DIALOG dialog;
        // The dialog's x and y are read for their commas and errors only; the Qt template has no
        // position to compare them with.
        Number();
        Comma();
        Number();
        Comma();
        dialog.cx = Number();
        Comma();
        dialog.cy = Number();
        // Option statements are read until BEGIN; an unknown one ends the reading with nullopt, so
        // none of that dialog is compared.
        while (!AtEnd() && Peek() != "BEGIN") {
            const std::string keyword = Next();
            if (keyword == "STYLE") {
                dialog.styles = Styles();
            } else if (keyword == "EXSTYLE") {
                dialog.exStyles = Styles();
            } else if (keyword == "CAPTION") {
                dialog.caption = Text();
            } else if (keyword == "FONT") {
                dialog.nFontPoints = Number();
                Comma();
                dialog.fontFace = Text();
                // Up to three more numbers after the face are consumed; their values are not
                // compared.
                for (int i = 0; i < 3 && Peek() == ","; ++i) {
                    Comma();
                    Number(); // weight, italic, character set
                }
            } else {
                Fail(name + ": statement " + keyword + " is not read by this test");
                return std::nullopt;
            }
        }
        // Consumes BEGIN without checking it; at the end of the tokens Next returns "" and the
        // control loop does not run.
        Next(); // BEGIN
        while (!AtEnd() && Peek() != "END") {
            const std::string statement = Next();
            RC_CONTROL control;
            control.statement = statement;
            if (statement == "CONTROL") {
                control.text = Text();
                Comma();
                control.nID = Number();
                Comma();
                control.className = Text();
                Comma();
                control.styles = Styles();
                Comma();
                ReadRect(&control);
            } else if (statement == "ICON") {
                // An icon's first field is a bare resource name, taken as the word itself rather
                // than looked up as a header text.
                control.text = Next();
                Comma();
                control.nID = Number();
                Comma();
                ReadRect(&control);
            } else {
                Fail(name + ": control statement " + statement + " is not read by this test");
                return std::nullopt;
            }
            // A comma after the rectangle means more fields (such as an extended style), whose
            // meaning this reader would otherwise lose silently.
            if (Peek() == ",") {
                Fail(name + ": control " + std::to_string(dialog.controls.size() + 1) +
                     " has more fields than this test reads");
                return std::nullopt;
            }
            dialog.controls.push_back(control);
        }
        // A missing END is reported, but the controls read so far are still returned and compared.
        if (AtEnd()) {
            Fail(name + ": no END");
        }
        return dialog;
    }

private:
    bool AtEnd() const { return m_nPos >= m_tokens.size(); }
    // Peek and Next give "" past the last token, so reading past the end turns into reported
    // errors instead of out-of-range access.
    std::string Peek() const { return AtEnd() ? "" : m_tokens[m_nPos].text; }
    std::string Next() { return AtEnd() ? "" : m_tokens[m_nPos++].text; }
    void Fail(const std::string& error) { m_pErrors->push_back(error); }

    void Comma() {
        if (Next() != ",") {
            // m_nPos has already moved past the token read, so the position in the message is one
            // past the bad token.
            Fail("a comma is missing before token " + std::to_string(m_nPos));
        }
    }

    int Number() {
        const std::string word = Next();
        const std::optional<int> nValue = NumberOf(m_names, word);
        if (!nValue) {
            Fail("not a number: " + word);
        }
        // An unreadable number is reported and read as 0, so parsing can go on and report later
        // differences too.
        return nValue.value_or(0);
    }

    std::string Text() {
        if (AtEnd()) {
            Fail("a text is missing");
            return "";
        }
        const TOKEN& token = m_tokens[m_nPos++];
        // A literal is used as written; a word is resolved as a text of the header, so
        // ZT_LABEL_CITY becomes its string.
        if (token.bLiteral) {
            return token.text;
        }
        const std::optional<std::string> text = TextOf(m_names, token.text);
        if (!text) {
            Fail("not a text of app/resource.h: " + token.text);
        }
        return text.value_or("");
    }

    std::set<std::string> Styles() {
        // The first word plus each word after a "|"; the set drops duplicates and order, so "A |
        // B" and "B | A" compare equal.
        std::set<std::string> styles{Next()};
        while (Peek() == "|") {
            Next();
            styles.insert(Next());
        }
        return styles;
    }

    void ReadRect(RC_CONTROL* pControl) {
        pControl->x = Number();
        Comma();
        pControl->y = Number();
        Comma();
        pControl->cx = Number();
        Comma();
        pControl->cy = Number();
    }

    const HEADER_NAMES& m_names;
    std::vector<std::string>* m_pErrors;
    std::vector<TOKEN> m_tokens;
    // Index of the next token in m_tokens; reset to 0 by each Read.
    std::size_t m_nPos = 0;
};

// ---------------------------------------------------------------------------------------------
// The comparison.

// Styles of no consequence to the Qt window: WS_GROUP groups controls for the arrow keys, which
// Qt does not do; a line edit always has its frame and always scrolls sideways.
const std::set<std::string> ignoredStyles = {"WS_GROUP", "WS_BORDER", "ES_AUTOHSCROLL"};

// What the Qt window reproduces of the dialog's own styles: a fixed-size window with a caption,
// a system menu and a close box, no minimise or maximise box.
const std::set<std::string> dialogStyles = {"DS_SETFONT", "DS_MODALFRAME", "WS_POPUP",
                                            "WS_VISIBLE", "WS_CAPTION",    "WS_SYSMENU"};

const char* KindName(ItemKind kind) {
    switch (kind) {
    case ItemKind::Static:
        return "static";
    case ItemKind::Edit:
        return "edit";
    case ItemKind::PushButton:
        return "push button";
    case ItemKind::DefPushButton:
        return "default push button";
    case ItemKind::GroupBox:
        return "group box";
    case ItemKind::Icon:
        return "icon";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

// The kind, horizontal alignment and flags of a control of the script, as the Qt template writes
// them; styles it does not know are reported.
struct EXPECTED_ITEM {
    // Left empty for a Button with none of the three known BS_ styles or for an unknown class, and
    // then compared as "unknown".
    std::optional<ItemKind> kind;
    Qt::Alignment align = Qt::AlignLeft;
    bool bSunken = false;
    bool bCenterImage = false;
    bool bTabStop = false;
    bool bDigitsOnly = false;
    std::vector<std::string> unknownStyles;
};

EXPECTED_ITEM ExpectedItem(const RC_CONTROL& control) {
    EXPECTED_ITEM expected;
    // A copy: each style the Qt template models is erased as it is taken, and what is left is
    // reported as unknown.
    std::set<std::string> styles = control.styles;
    const auto take = [&styles](const std::string& style) { return styles.erase(style) != 0; };
    // SS_LEFT and ES_LEFT are 0, the alignment when none is named.
    const auto alignment = [&take](const std::string& prefix) -> Qt::Alignment {
        take(prefix + "LEFT");
        return take(prefix + "CENTER")  ? Qt::AlignHCenter
               : take(prefix + "RIGHT") ? Qt::AlignRight
                                        : Qt::AlignLeft;
    };
    // Removed first, so these styles never appear as unknown for any class.
    for (const std::string& style : ignoredStyles) {
        styles.erase(style);
    }
    // Taken for every kind, including icons and group boxes.
    expected.bTabStop = take("WS_TABSTOP");
    if (control.statement == "ICON") {
        expected.kind = ItemKind::Icon;
    } else if (control.className == "Static") {
        expected.kind = ItemKind::Static;
        expected.align = alignment("SS_");
        expected.bSunken = take("SS_SUNKEN");
        expected.bCenterImage = take("SS_CENTERIMAGE");
    } else if (control.className == "Edit") {
        expected.kind = ItemKind::Edit;
        expected.align = alignment("ES_");
        expected.bDigitsOnly = take("ES_NUMBER");
    } else if (control.className == "Button") {
        // Push buttons are centred; a group box's title is left-aligned.
        expected.align = Qt::AlignHCenter;
        if (take("BS_DEFPUSHBUTTON")) {
            expected.kind = ItemKind::DefPushButton;
        } else if (take("BS_PUSHBUTTON")) {
            expected.kind = ItemKind::PushButton;
        } else if (take("BS_GROUPBOX")) {
            expected.kind = ItemKind::GroupBox;
            expected.align = Qt::AlignLeft;
        }
    }
    // An ICON statement has no styles, so nothing is left for it here.
    expected.unknownStyles.assign(styles.begin(), styles.end());
    return expected;
}

// Every difference between the dialog resource `name` of the script and the Qt template.
std::vector<std::string> LayoutDifferences(const std::string& script, const std::string& header,
                                           const std::string& name, const DLG_TEMPLATE& tmpl,
                                           bool bAppWindow) {
    std::vector<std::string> differences;
    // The header is parsed again for each dialog compared.
    const HEADER_NAMES names = ReadHeader(header);
    // Parse errors go straight into differences, so they are kept even when Read returns a dialog.
    DIALOG_READER reader(names, &differences);
    const std::optional<RC_DIALOG> dialog = reader.Read(script, name);
    // Only a missing dialog or an unknown statement gets here; no field is compared then.
    if (!dialog) {
        return differences;
    }
    // Compares any two values with == and prints them with <<, giving lines such as "IDD_ABOUTBOX:
    // the width is 240 in the script, … in the Qt template"; the second test searches for such
    // substrings.
    const auto differ = [&](const std::string& what, const auto& rc, const auto& qt) {
        if (!(rc == qt)) {
            std::ostringstream line;
            line << name << ": " << what << " is " << rc << " in the script, " << qt
                 << " in the Qt template";
            differences.push_back(line.str());
        }
    };
    differ("the caption", dialog->caption, std::string(tmpl.pszCaption));
    differ("the width", dialog->cx, tmpl.cx);
    differ("the height", dialog->cy, tmpl.cy);
    const QFont font = DialogFont();
    differ("the font size", dialog->nFontPoints, font.pointSize());
    // Only the first family of the font is compared with the script's face name.
    differ("the font", dialog->fontFace, font.families().value(0).toStdString());
    // Only styles the Qt window lacks are reported; a style in dialogStyles that the script leaves
    // out is not a difference.
    for (const std::string& style : dialog->styles) {
        if (dialogStyles.count(style) == 0) {
            differences.push_back(name + ": the Qt window does not reproduce the style " + style);
        }
    }
    const std::set<std::string> exStyles =
        bAppWindow ? std::set<std::string>{"WS_EX_APPWINDOW"} : std::set<std::string>{};
    // The extended styles must match exactly: just WS_EX_APPWINDOW for the main window, none for
    // the others.
    if (dialog->exStyles != exStyles) {
        differences.push_back(name + ": the extended styles are not the ones the Qt window has");
    }
    differ("the number of controls", dialog->controls.size(), tmpl.items.size());

    // Controls are paired by position up to the shorter list, so one control removed shifts all
    // later pairs and reports their fields as well as the count.
    for (std::size_t i = 0; i < dialog->controls.size() && i < tmpl.items.size(); ++i) {
        const RC_CONTROL& control = dialog->controls[i];
        const DLG_ITEM& item = tmpl.items[i];
        const std::string what = "control " + std::to_string(i + 1) + "'s ";
        const EXPECTED_ITEM expected = ExpectedItem(control);
        for (const std::string& style : expected.unknownStyles) {
            differences.push_back(name + ": " + what + "style " + style +
                                  " is not one the Qt window reproduces");
        }
        // Kinds are compared by their names, so the message reads "push button" rather than an
        // enum value.
        differ(what + "kind", std::string(expected.kind ? KindName(*expected.kind) : "unknown"),
               std::string(KindName(item.kind)));
        differ(what + "ID", control.nID, item.nID);
        // An icon's text is its resource; the Qt window always shows the program icon.
        if (control.statement == "ICON") {
            // The Qt item's text is not used for an icon; only the script's resource name is
            // checked.
            differ(what + "icon", control.text, std::string("IDR_MAINFRAME"));
        } else {
            differ(what + "text", control.text, std::string(item.pszText));
        }
        differ(what + "x", control.x, item.x);
        differ(what + "y", control.y, item.y);
        differ(what + "width", control.cx, item.cx);
        differ(what + "height", control.cy, item.cy);
        // Only the horizontal bits of the item's alignment are compared, so a vertical flag on the
        // item cannot cause a difference.
        differ(what + "alignment", expected.align.toInt(),
               (item.align & Qt::AlignHorizontal_Mask).toInt());
        differ(what + "sunken frame", expected.bSunken, item.bSunken);
        differ(what + "vertical centring", expected.bCenterImage, item.bCenterImage);
        differ(what + "tab stop", expected.bTabStop, item.bTabStop);
        differ(what + "digits-only rule", expected.bDigitsOnly, item.bDigitsOnly);
    }
    return differences;
}

const std::filesystem::path sourceDir = ZENTAB_SOURCE_DIR;

// tmpl refers to the global template itself; bAppWindow selects which extended styles are
// expected.
struct DIALOG_CASE {
    const char* pszName;
    const DLG_TEMPLATE& tmpl;
    bool bAppWindow;
};

// Compared in this order; each message starts with the dialog's name, so the two can be told
// apart.
const DIALOG_CASE dialogs[] = {
    {"IDD_LEVADI_DIALOG", tmplLevadi, true},
    {"IDD_ABOUTBOX", tmplAbout, false},
};

std::vector<std::string> AllDifferences(const std::string& script, const std::string& header) {
    std::vector<std::string> differences;
    for (const DIALOG_CASE& d : dialogs) {
        const std::vector<std::string> found =
            LayoutDifferences(script, header, d.pszName, d.tmpl, d.bAppWindow);
        differences.insert(differences.end(), found.begin(), found.end());
    }
    return differences;
}

class DialogLayoutTest : public ::testing::Test {
protected:
    // A fatal failure here ends SetUp, and gtest then does not run the test body.
    void SetUp() override {
        const std::optional<std::string> scriptText =
            zentab::test::ReadFile(sourceDir / "app" / "win32" / "zentab.rc");
        const std::optional<std::string> headerText =
            zentab::test::ReadFile(sourceDir / "app" / "resource.h");
        ASSERT_TRUE(scriptText.has_value());
        ASSERT_TRUE(headerText.has_value());
        script = *scriptText;
        header = *headerText;
    }

    std::string script;
    std::string header;
};

// Each line ends with a newline, so no lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(DialogLayoutTest, QtTemplatesMatchTheResourceScript) {
    const std::vector<std::string> differences = AllDifferences(script, header);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// Each change of the script that the Qt template does not follow is found, whichever dialog
// and whichever field it touches.
TEST_F(DialogLayoutTest, EveryKindOfChangeToTheScriptIsFound) {
    // Each row replaces the first occurrence of pszFrom in the script by pszTo and expects
    // pszFound in the joined differences; an empty pszTo deletes the text.
    const struct {
        const char* pszFrom;
        const char* pszTo;
        const char* pszFound; // part of the difference reported
    } changes[] = {
        {"22, 25, 52, 8", "22, 26, 52, 8", "IDD_LEVADI_DIALOG: control 1's y is 26"},
        {"42, 87, 68, 12", "42, 87, 70, 12", "control 10's width is 70"},
        {"DIALOGEX 0, 0, 196, 196", "DIALOGEX 0, 0, 196, 200", "the height is 200"},
        {"DIALOGEX 0, 0, 235, 58", "DIALOGEX 0, 0, 240, 58", "IDD_ABOUTBOX: the width is 240"},
        {"IDC_ZIP, \"Edit\"", "IDC_AMOUNT, \"Edit\"", "control 2's ID is 1028"},
        {"ZT_LABEL_CITY,", "ZT_LABEL_STATE,", "control 9's text is State:"},
        {"CONTROL         \"\", IDC_CITY,", "CONTROL \"x\", IDC_CITY,", "control 10's text is x"},
        {"CAPTION ZT_CAPTION", "CAPTION ZT_ABOUT_CAPTION", "the caption is About Zentab"},
        {"FONT 8, \"MS Sans Serif\"", "FONT 9, \"MS Sans Serif\"",
         "IDD_ABOUTBOX: the font size is 9"},
        {"SS_SUNKEN | WS_GROUP, 21, 70", "WS_GROUP, 21, 70", "control 7's sunken frame"},
        {"SS_RIGHT | SS_CENTERIMAGE", "SS_LEFT | SS_CENTERIMAGE", "control 8's alignment"},
        {"ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP",
         "ES_LEFT | ES_AUTOHSCROLL | WS_BORDER", "control 5's tab stop"},
        {"ES_CENTER | ES_NUMBER", "ES_CENTER", "control 2's digits-only rule"},
        {"BS_DEFPUSHBUTTON | WS_TABSTOP,", "BS_PUSHBUTTON | WS_TABSTOP,",
         "control 3's kind is push button"},
        {"IDC_CITY, \"Static\"", "IDC_CITY, \"Edit\"", "control 10's kind is edit"},
        {"SS_LEFT | WS_GROUP, 22, 25", "SS_NOPREFIX | WS_GROUP, 22, 25",
         "control 1's style SS_NOPREFIX"},
        {"WS_CAPTION | WS_SYSMENU\nEXSTYLE", "WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX\nEXSTYLE",
         "does not reproduce the style WS_MINIMIZEBOX"},
        {"EXSTYLE WS_EX_APPWINDOW\n", "", "the extended styles"},
        {"    CONTROL         ZT_BANNER, IDC_BANNER, \"Static\", SS_CENTER | SS_CENTERIMAGE | "
         "WS_GROUP,\n                    4, 3, 188, 14\n",
         "", "the number of controls is 23"},
        {"    CONTROL         ZT_LABEL_ZIP,",
         "    LTEXT ZT_LABEL_ZIP, -1, 1, 1, 1, 1\n    CONTROL         ZT_LABEL_ZIP,",
         "statement LTEXT"},
        {"ZT_LABEL_COUNTY,", "ZT_LABEL_PARISH,", "not a text of app/resource.h: ZT_LABEL_PARISH"},
    };
    // Each change is applied to a fresh copy of the script, so only one change is in force at a
    // time.
    for (const auto& change : changes) {
        // Labels any failure inside the loop with the text the change should produce.
        SCOPED_TRACE(change.pszFound);
        std::string changed = script;
        const std::size_t nAt = changed.find(change.pszFrom);
        // If the script no longer contains the text, the test stops here, and the remaining
        // changes are not checked.
        ASSERT_NE(nAt, std::string::npos) << "the script no longer has: " << change.pszFrom;
        changed.replace(nAt, std::string_view(change.pszFrom).size(), change.pszTo);
        const std::string differences = Joined(AllDifferences(changed, header));
        // The full list of differences is printed when the expected text is not among them.
        EXPECT_NE(differences.find(change.pszFound), std::string::npos) << differences;
    }
}

} // namespace
