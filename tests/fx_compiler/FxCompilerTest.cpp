/*
 * Compiles formulas to pages and compares the result as text: a page is a list of variables plus a
 * list of instructions whose operands are indexes into that list. A table of formulas covers
 * precedence, functions and errors, and also pins down what a failed compile leaves in the page
 * and which message it gives. Separate tests cover the copying of the formula text, nesting depth,
 * the serialised bytes, operand counts and the scanner on its own. Numbers must read and print
 * alike under a locale with a decimal comma.
 */
#include "fx_compiler/FxCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <string>
#include <vector>
#include "tests/support/locale/CommaDecimalLocale.h"
#include "tools/tools_src/ByteStream.h"

namespace {

// A page in a compact text form: variables as "T0" (temporary 0), "N:a" (named), "C:2" (constant),
// instructions as "op a b c d".
std::string Vars(const FxPgDef& page) {
    // The position of an entry in the output is its variable index, which is what the operands
    // printed by Code refer to. A kind that is neither temporary nor named is shown as a constant.
    std::string out;
    for (const auto& v : page.variables) {
        if (!out.empty()) out += ' ';
        char buf[64];
        if (v->kind == FxPgVariable::kTemporary)
            snprintf(buf, sizeof buf, "T%u", v->temp);
        else if (v->kind == FxPgVariable::kNamed)
            snprintf(buf, sizeof buf, "N:%s", v->name);
        else
            snprintf(buf, sizeof buf, "C:%g", static_cast<double>(v->value));
        out += buf;
    }
    return out;
}

// Operand a is the index of the result and b to d are the sources. All four are printed, so an
// operand that is not used appears as 0, as in "13 2 1 0 0" for a negation.
std::string Code(const FxPgDef& page) {
    std::string out;
    for (const auto& i : page.instructions) {
        if (!out.empty()) out += " | ";
        char buf[80];
        snprintf(buf, sizeof buf, "%u %u %u %u %u", i->opcode, i->a, i->b, i->c, i->d);
        out += buf;
    }
    return out;
}

// One formula and the page it must give. On failure, vars and code describe what had been emitted
// up to the error, so they are compared in both outcomes.
struct FormulaCase {
    const char* formula;
    bool ok;
    const char* vars;
    const char* code;
    const char* detail;  // the parser's own message on failure
};

// For "a*b+c" the variables are 0 T0, 1 a, 2 b, 3 T1, 4 c and 5 T2. "3 3 1 2 0" multiplies 1 and 2
// into 3, "1 5 3 4 0" adds 3 and 4 into 5, and "0 0 5 0 0" copies 5 into T0, the formula's result.
// T0 is allotted before the first operand is parsed, so it is there even for an empty formula. The
// final copy is missing from a failed page.
const FormulaCase kCases[] = {
    // Examples with their pages.
    {"a*b+c", true, "T0 N:a N:b T1 N:c T2", "3 3 1 2 0 | 1 5 3 4 0 | 0 0 5 0 0", ""},
    {"-x", true, "T0 N:x T1", "13 2 1 0 0 | 0 0 2 0 0", ""},
    {"min(a, 2)", true, "T0 T1 N:a C:2", "19 1 2 3 0 | 0 0 1 0 0", ""},
    {"dt()", true, "T0 T1", "15 1 0 0 0 | 0 0 1 0 0", ""},
    {"dt", false, "T0 T1", "15 1 0 0 0", "Expected '('"},
    {"", false, "T0", "", "expected identifier, number, or (expression)"},
    // The text must end where the expression ends; the error names where it does not.
    {"a b", false, "T0 N:a", "", "Unexpected \"b\" at position 3"},
    {"2x", false, "T0 C:2", "", "Unexpected \"x\" at position 2"},
    {"(a))", false, "T0 N:a", "", "Unexpected \")\" at position 4"},
    {"a+1 2", false, "T0 N:a C:1 T1", "1 3 1 2 0", "Unexpected \"2\" at position 5"},
    {"a  , b", false, "T0 N:a", "", "Unexpected \", b\" at position 4"},
    // A DEL ends the scan as the text's end does, but the text goes on: refused, shown as a code.
    {"a+1\x7f+b", false, "T0 N:a C:1 T1", "1 3 1 2 0", "Unexpected \"\\x7F+b\" at position 4"},
    {"a\x7f", false, "T0 N:a", "", "Unexpected \"\\x7F\" at position 2"},
    {"1+a012345678901234567890123456789 x", false, "T0 C:1 N:a012345678901234567 T1", "1 3 1 2 0",
     "Unexpected \"x\" at position 35"},
    {"SIN(x)", true, "T0 T1 N:x", "16 1 2 0 0 | 0 0 1 0 0", ""},
    {"x.5", false, "T0 N:x", "", "Illegal character"},
    {"#a", false, "", "", "Illegal character"},
    {".5", false, "", "", "Illegal character"},
    // Precedence: comparisons share the lowest level with + and -, left to right.
    {"a + b > c", true, "T0 N:a N:b T1 N:c T2", "1 3 1 2 0 | 7 5 3 4 0 | 0 0 5 0 0", ""},
    {"a > b + c", true, "T0 N:a N:b T1 N:c T2", "7 3 1 2 0 | 1 5 3 4 0 | 0 0 5 0 0", ""},
    {"a - b - c", true, "T0 N:a N:b T1 N:c T2", "2 3 1 2 0 | 2 5 3 4 0 | 0 0 5 0 0", ""},
    {"a or b and c", true, "T0 N:a N:b N:c T1 T2", "6 4 2 3 0 | 5 5 1 4 0 | 0 0 5 0 0", ""},
    {"(a + b) * c", true, "T0 N:a N:b T1 N:c T2", "1 3 1 2 0 | 3 5 3 4 0 | 0 0 5 0 0", ""},
    {"-a * b", true, "T0 N:a T1 N:b T2", "13 2 1 0 0 | 3 4 2 3 0 | 0 0 4 0 0", ""},
    {"not a & !b | c", true, "T0 N:a T1 N:b T2 T3 N:c T4",
     "14 2 1 0 0 | 14 4 3 0 0 | 6 5 2 4 0 | 5 7 5 6 0 | 0 0 7 0 0", ""},
    // Every comparison spelling.
    {"a>=1", true, "T0 N:a C:1 T1", "9 3 1 2 0 | 0 0 3 0 0", ""},
    {"a<=1", true, "T0 N:a C:1 T1", "10 3 1 2 0 | 0 0 3 0 0", ""},
    {"a=1", true, "T0 N:a C:1 T1", "11 3 1 2 0 | 0 0 3 0 0", ""},
    {"a!=1", true, "T0 N:a C:1 T1", "12 3 1 2 0 | 0 0 3 0 0", ""},
    {"a<>1", true, "T0 N:a C:1 T1", "12 3 1 2 0 | 0 0 3 0 0", ""},
    {"a<1", true, "T0 N:a C:1 T1", "8 3 1 2 0 | 0 0 3 0 0", ""},
    {"a/2", true, "T0 N:a C:2 T1", "4 3 1 2 0 | 0 0 3 0 0", ""},
    // Functions: the temporary comes before the arguments, arguments in written order.
    {"cos(a)+sqrt(b)", true, "T0 T1 N:a T2 N:b T3", "17 1 2 0 0 | 18 3 4 0 0 | 1 5 1 3 0 | 0 0 5 0 0", ""},
    {"exp(a)", true, "T0 T1 N:a", "22 1 2 0 0 | 0 0 1 0 0", ""},
    {"log(a)", true, "T0 T1 N:a", "23 1 2 0 0 | 0 0 1 0 0", ""},
    {"max(a,b)", true, "T0 T1 N:a N:b", "20 1 2 3 0 | 0 0 1 0 0", ""},
    {"mod(a,b)", true, "T0 T1 N:a N:b", "21 1 2 3 0 | 0 0 1 0 0", ""},
    {"pow(a,b)", true, "T0 T1 N:a N:b", "24 1 2 3 0 | 0 0 1 0 0", ""},
    {"bit(a,3)", true, "T0 T1 N:a C:3", "25 1 2 3 0 | 0 0 1 0 0", ""},
    // The conditional keeps all three arguments.
    {"if(c, a, b)", true, "T0 T1 N:c N:a N:b", "26 1 2 3 4 | 0 0 1 0 0", ""},
    {"IF(x > 1, y + 1, 0.5)", true, "T0 T1 N:x C:1 T2 N:y C:1 T3 C:0.5",
     "7 4 2 3 0 | 1 7 5 6 0 | 26 1 4 7 8 | 0 0 1 0 0", ""},
    // Errors.
    {"min(a)", false, "T0 T1 N:a", "", "Expected COMMA"},
    {"sin(a", false, "T0 T1 N:a", "16 1 2 0 0", "Expected ')'"},
    {"(a", false, "T0 N:a", "", "Expected ')'"},
    {"a +", false, "T0 N:a", "", "expected identifier, number, or (expression)"},
    {"dv", false, "T0", "", "expected identifier, number, or (expression)"},
    {"'a", false, "T0", "", "expected identifier, number, or (expression)"},
    {"a 'b", false, "T0 N:a", "", "Unexpected \"'b\" at position 3"},
    {"a\xe9", false, "T0 N:a", "", "Illegal character"},
    // Numbers: doubles narrowed to single precision; identifiers cut to 19 in the page.
    {"1.5e2", true, "T0 C:150", "0 0 1 0 0", ""},
    {"2.", true, "T0 C:2", "0 0 1 0 0", ""},
    {"1e", false, "T0 C:1", "", "Unexpected \"e\" at position 2"},
    // Only decimal numbers: a hexadecimal form is 0 followed by text that is refused, and "inf" and
    // "nan" are names.
    {"0x10", false, "T0 C:0", "", "Unexpected \"x10\" at position 2"},
    {"0x10+1", false, "T0 C:0", "", "Unexpected \"x10+1\" at position 2"},
    {"0x1p3+a", false, "T0 C:0", "", "Unexpected \"x1p3+a\" at position 2"},
    {"inf", true, "T0 N:inf", "0 0 1 0 0", ""},
    {"nan+1", true, "T0 N:nan C:1 T1", "1 3 1 2 0 | 0 0 3 0 0", ""},
    {"abcdefghijklmnopqrstuvwxyz", true, "T0 N:abcdefghijklmnopqrs", "0 0 1 0 0", ""},
    {"a+a", true, "T0 N:a N:a T1", "1 3 1 2 0 | 0 0 3 0 0", ""},
};

TEST(FxCompiler, FormulaTable) {
    for (const FormulaCase& c : kCases) {
        // Names the formula in each failure, since all cases share the same assertions.
        SCOPED_TRACE(c.formula);
        FxPgDef page;
        FxCompilerImpl compiler(c.formula);
        const char* error = nullptr;
        bool ok = compiler.Compile(&page, &error);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(Vars(page), c.vars);
        EXPECT_EQ(Code(page), c.code);
        // Holds for successes too: the detail is then an empty string, not null.
        EXPECT_STREQ(compiler.DetailText(), c.detail);
        // The general message is the same for every failure; only the detail text tells the cases
        // apart.
        if (!c.ok) {
            EXPECT_STREQ(error, "Syntax error");
        }
        // Each comparison adds 0 or 1, so this counts the temporaries. The page's counter must
        // agree: "a*b+c" uses T0, T1 and T2 and leaves it at 3.
        uint32_t temps = 0;
        for (const auto& v : page.variables) temps += v->kind == FxPgVariable::kTemporary;
        EXPECT_EQ(page.tempCounter, temps);
    }
}

TEST(FxCompiler, NullFormulaIsEmptyAndFactoryOwnsACopy) {
    std::string text = "a+1";
    FxCompiler* compiler = CreateFxCompiler(text.c_str());
    // Changing the caller's string between creation and compilation would alter the result if the
    // compiler had kept only the pointer.
    text = "garbage(";
    FxPgDef page;
    const char* error = nullptr;
    EXPECT_TRUE(compiler->Compile(&page, &error));
    EXPECT_EQ(Code(page), "1 3 1 2 0 | 0 0 3 0 0");
    // The factory hands ownership to the caller, so both compilers are deleted here by hand.
    delete compiler;

    // A null formula is accepted at creation and fails only on compiling, with the same error as
    // an empty text.
    FxCompiler* empty = CreateFxCompiler(nullptr);
    FxPgDef page2;
    EXPECT_FALSE(empty->Compile(&page2, &error));
    EXPECT_STREQ(error, "Syntax error");
    delete empty;
}

TEST(FxCompiler, DeepNestingFailsCleanly) {
    // Nothing closes these parentheses. The compile has to come back with an ordinary syntax error
    // instead of running out of stack on 200000 levels.
    std::string deep(200000, '(');
    FxCompilerImpl compiler(deep.c_str());
    FxPgDef page;
    const char* error = nullptr;
    EXPECT_FALSE(compiler.Compile(&page, &error));
    EXPECT_STREQ(error, "Syntax error");
    // Any limit on depth must leave room for this: 500 balanced levels still have to compile.
    std::string ok = std::string(500, '(') + "a" + std::string(500, ')');
    FxCompilerImpl fine(ok.c_str());
    FxPgDef page2;
    EXPECT_TRUE(fine.Compile(&page2, &error));
}

TEST(FxCompiler, SerialisedPageLayout) {
    FxPgDef page;
    FxCompilerImpl compiler("x*2");
    const char* error = nullptr;
    ASSERT_TRUE(compiler.Compile(&page, &error));
    std::vector<uint8_t> bytes = page.Serialize();
    // A count word, four variables of 32 bytes (T0, x, 2, T1), a second count word and two
    // instructions of 20 bytes: 4 + 128 + 4 + 40 = 176.
    ASSERT_EQ(bytes.size(), 4u + 4 * 32 + 4 + 2 * 20);
    // Puts a little-endian word together byte by byte, so the check does not depend on the byte
    // order or alignment of the host. The casts come before the shifts to keep the top byte out of
    // signed arithmetic.
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 4u);
    // Variable i starts at 4 + 32 * i. Within it the kind is at 0, the name at 4, the temporary's
    // number at 24 and the constant at 28.
    EXPECT_EQ(u32(4 + 32 + 0), 2u);  // variable 1 is named
    // Building the string from a pointer stops at the first zero byte, so this also needs the name
    // to be terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[4 + 32 + 4])), "x");
    EXPECT_EQ(u32(4 + 64 + 28), 0x40000000u);  // constant 2.0f
    EXPECT_EQ(u32(4 + 96 + 24), 1u);           // temporary 1
    // The instruction count follows the variables at 4 + 4 * 32 = 132, and the first instruction
    // starts at 136.
    EXPECT_EQ(u32(132), 2u);
    EXPECT_EQ(u32(136), 3u);  // multiply
    // Operands follow the opcode as four-byte words: the product of variables 1 (x) and 2 (the
    // constant) goes to variable 3, the temporary T1.
    EXPECT_EQ(u32(136 + 4), 3u);
    EXPECT_EQ(u32(136 + 8), 1u);
    EXPECT_EQ(u32(136 + 12), 2u);

    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(16));
    ASSERT_TRUE(page.Write(stream.get()));
    const Blob& written = *stream;
    // Writing to a stream must give exactly the bytes of Serialize, with nothing before or after
    // them.
    EXPECT_EQ(std::vector<uint8_t>(written.Data(), written.Data() + written.Size()), bytes);
}

TEST(FxCompiler, OperandCounts) {
    // The count includes the result, so a copy has 2 operands and the conditional has 4: the
    // result, the condition and both branches.
    EXPECT_EQ(FxOperandCount(kFxCopy), 2);
    EXPECT_EQ(FxOperandCount(kFxNotEqual), 3);
    EXPECT_EQ(FxOperandCount(kFxTimeStep), 2);
    EXPECT_EQ(FxOperandCount(kFxBit), 3);
    EXPECT_EQ(FxOperandCount(kFxIf), 4);
    // 26 is the highest opcode in the formula table; the next number is unknown and counts no
    // operands.
    EXPECT_EQ(FxOperandCount(27), 0);
}

TEST(FxCompiler, TokenTexts) {
    ExpScanner scanner("abc 2.5 (");
    // The scanner is driven here without a compiler, so the test supplies the first current token
    // itself. After each tokenize call the token is read again through scanner.current.
    scanner.current = new Token(kTokNull);
    tokenize(&scanner);
    EXPECT_STREQ(scanner.current->Text(), "Identifier: abc");
    tokenize(&scanner);
    // The text form shows six decimals, while the value keeps the number as it was read.
    EXPECT_STREQ(scanner.current->Text(), "Number: 2.500000");
    EXPECT_EQ(scanner.current->Value(), 2.5);
    tokenize(&scanner);
    EXPECT_STREQ(scanner.current->Text(), "'('");
    tokenize(&scanner);
    EXPECT_EQ(scanner.current->kind, kTokEos);
    // Scanning past the end gives the end token again, so a caller may ask once too often.
    tokenize(&scanner);
    EXPECT_EQ(scanner.current->kind, kTokEos);
}

// Qt switches LC_NUMERIC to the user's locale; a formula is read the same under every locale.
TEST(FxCompiler, NumbersReadTheSameUnderACommaLocale) {
    CommaDecimalLocale comma;
    REQUIRE_COMMA_DECIMAL_LOCALE(comma);
    FxPgDef page;
    FxCompilerImpl compiler("1.5*a");
    const char* error = nullptr;
    // A conversion that followed the locale would stop at the point and leave ".5*a" unread. The
    // detail text is printed so that such a failure shows where reading stopped.
    ASSERT_TRUE(compiler.Compile(&page, &error)) << compiler.DetailText();
    // T0, the constant, a and T1. The size is asserted first because the next lines index the
    // list.
    ASSERT_EQ(page.variables.size(), 4u);
    EXPECT_EQ(page.variables[1]->kind, FxPgVariable::kConstant);
    // 1.5 is exact in binary, so comparing with == is sound even after narrowing to single
    // precision.
    EXPECT_EQ(page.variables[1]->value, 1.5f);

    ExpScanner scanner("2.5");
    scanner.current = new Token(kTokNull);
    tokenize(&scanner);
    // Covers the printing side: a plain printf under this locale would write "2,500000".
    EXPECT_STREQ(scanner.current->Text(), "Number: 2.500000");
}

}  // namespace
