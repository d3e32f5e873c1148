/*
 * Turns a formula text into the variables and instructions of a page. FxCompilerImpl keeps a copy
 * of the text and runs ExpCompiler over it, which takes one token at a time from tokenize and
 * reports what it recognises to ExpDefinition, which appends to the page. Parser methods hand each
 * other values as indexes into the page's variable list, and instructions name their target and
 * operands by the same indexes. Errors in scanner and parser leave as a thrown FxSyntaxError,
 * which FxCompilerImpl::Compile turns into false and a detail text.
 */
#include "fx_compiler/FxCompiler.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "fx_compiler/FxWords.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Parentheses and unary operators nest the parser's recursion; a bound keeps a hostile text from
// exhausting the stack (stored formulas hold at most 1023 characters).
constexpr int kMaxNesting = 1100;

enum CharClass { kLetter, kDigit, kOperator, kQuote, kBlank, kIllegal, kEnd };

// The order of the tests matters: 0 has to be caught first, since it would otherwise count as a
// blank below 32, and strchr would also find it as the terminator of its list.
CharClass ClassOf(unsigned char c) {
    if (c == 0 || c == 127) return kEnd;
    if (c < 32 || c == ' ') return kBlank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return kLetter;
    if (c >= '0' && c <= '9') return kDigit;
    if (c == '\'') return kQuote;
    if (std::strchr("!&()*+,-/<=>|", c)) return kOperator;
    // The double quote, "#$%.:;?@[\]^`{}~" and every code from 128 up.
    return kIllegal;
}

struct Keyword {
    const char* word;
    int32_t kind;
};

// Tried in this order.
const Keyword kKeywords[] = {
    {"not", kTokNot},   {"or", kTokOr},   {"and", kTokAnd}, {"if", kTokIf},
    {"dt", kTokDt},     {"dv", kTokDv},   {"sin", kTokSin}, {"cos", kTokCos},
    {"sqrt", kTokSqrt}, {"min", kTokMin}, {"max", kTokMax}, {"mod", kTokMod},
    {"exp", kTokExp},   {"log", kTokLog}, {"pow", kTokPow}, {"bit", kTokBit},
};

// A decimal number at `text` (digits, an optional fraction, an optional exponent), read in the C
// locale; hexadecimal forms, "inf" and "nan" are not numbers of a formula. `*end` is set past it.
double ReadDecimalNumber(const char* text, const char** end) {
    double value = 0.0;
    const char* textEnd = text + std::strlen(text);
    // Reads as far as the number goes: "1.5e2" gives 150, while "0x10" gives 0 and stops at the x.
    // When the number is out of range, from_chars leaves value unchanged but still returns the end
    // of the number, so just that stretch can be converted again.
    const std::from_chars_result read = std::from_chars(text, textEnd, value, std::chars_format::general);
    *end = read.ptr;
    // Beyond the range of a double: what the standard conversion gives (infinity or zero).
    if (read.ec == std::errc::result_out_of_range)
        value = ParseDoubleC(std::string(text, read.ptr).c_str(), nullptr);
    return value;
}

// The text from `p` for a message, up to about `limit` characters of it, control characters shown as
// "\x7F" and the like.
std::string Excerpt(const char* p, size_t limit = 20) {
    std::string out;
    // The limit is tested before each character and an escape adds four, so the result can exceed
    // it by three: 19 plain characters and a DEL give 23.
    for (int i = 0; out.size() < limit && p[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 32 || c == 127) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The message is copied into the exception object, so callers may pass a local buffer, as require
// and ExpCompiler::Compile do.
[[noreturn]] void Throw(const char* text) {
    FxSyntaxError error;
    CopyText(error.text, text);
    throw error;
}

}  // namespace

// Some of these names reach the user: require puts them after "Expected", and it is called for the
// two parentheses and the comma.
const char* TokenKindName(int32_t kind) {
    switch (kind) {
        case kTokNull:
            return "NULL";
        case kTokSkip:
            return "SKIP";
        case kTokEos:
            return "EOS";
        case kTokIdent:
            return "IDENT";
        case kTokNumber:
            return "NUMBER";
        case kTokOpen:
            return "'('";
        case kTokClose:
            return "')'";
        case kTokStar:
            return "STAR";
        case kTokPlus:
            return "PLUS";
        case kTokComma:
            return "COMMA";
        case kTokMinus:
            return "MINUS";
        case kTokDiv:
            return "DIV";
        case kTokLt:
            return "LT";
        case kTokEq:
            return "EQ";
        case kTokGt:
            return "GT";
        case kTokNeq:
            return "NEQ";
        case kTokLe:
            return "LE";
        case kTokGe:
            return "GE";
        case kTokNot:
            return "NOT";
        case kTokOr:
            return "OR";
        case kTokAnd:
            return "AND";
        case kTokIf:
            return "IF";
        case kTokDt:
            return "DT";
        case kTokDv:
            return "DV";
        case kTokSin:
            return "SIN";
        case kTokCos:
            return "COS";
        case kTokSqrt:
            return "SQRT";
        case kTokMin:
            return "MIN";
        case kTokMax:
            return "MAX";
        case kTokMod:
            return "MOD";
        case kTokExp:
            return "EXPF";
        case kTokLog:
            return "LOG";
        case kTokPow:
            return "POW";
        case kTokBit:
            return "BIT";
        default:
            return "?";
    }
}

// Writes all 40 bytes, so the caller's buffer must be at least that large, like the one in
// parseFactor.
void Token::GetName(char* out) const {
    std::memset(out, 0, 40);
}

// The name starts zero-filled and takes at most 39 characters, so it stays terminated. A word of
// 45 characters loses its last six, and words that differ only after the 39th character become the
// same name.
TokenId::TokenId(const char* word, int32_t length) : Token(kTokIdent) {
    size_t n = length < 39 ? static_cast<size_t>(length) : 39;
    std::memcpy(name, word, n);
}

void TokenId::GetName(char* out) const {
    std::memcpy(out, name, sizeof(name));
}

// The result lies in the token's own buffer and is gone once the next tokenize call deletes the
// token.
const char* TokenId::Text() {
    FormatText(text_, sizeof(text_), "Identifier: %s", name);
    return text_;
}

const char* TokenNum::Text() {
    FormatText(text_, sizeof(text_), "Number: %f", value);
    return text_;
}

// Between calls, position stays on the first character of the current token and length says how
// far it reaches; the step past a token is taken only at the start of the next call. Error
// messages can therefore quote the text from the token where parsing stopped.
void tokenize(ExpScanner* s) {
    delete s->current;
    // Cleared at once, so that the scanner's destructor does not delete the old token a second
    // time if making the next one throws.
    s->current = nullptr;
    s->position += s->length;
    s->length = 0;
    while (ClassOf(static_cast<unsigned char>(*s->position)) == kBlank) ++s->position;

    const char* p = s->position;
    switch (ClassOf(static_cast<unsigned char>(*p))) {
        case kLetter: {
            int32_t n = 1;
            // Digits may follow the first letter, so x_1 is one word of length 3.
            while (true) {
                CharClass c = ClassOf(static_cast<unsigned char>(p[n]));
                if (c != kLetter && c != kDigit) break;
                ++n;
            }
            s->length = n;
            for (const Keyword& k : kKeywords) {
                if (IsKeywordAt(p, n, k.word)) {
                    s->current = new Token(k.kind);
                    return;
                }
            }
            s->current = new TokenId(p, n);
            return;
        }
        case kDigit: {
            const char* end = nullptr;
            const double value = ReadDecimalNumber(p, &end);
            s->length = static_cast<int32_t>(end - p);
            s->current = new TokenNum(value);
            return;
        }
        case kOperator: {
            char c = p[0], d = p[1];
            int32_t kind = kTokSkip;
            int32_t length = 1;
            // The pairs are tried before the single characters; otherwise "<=" would come out as
            // "<" and "=". At the end of the text d is the terminator, which matches no pair.
            if ((c == '!' && d == '=') || (c == '<' && d == '>')) {
                kind = kTokNeq, length = 2;
            } else if (c == '<' && d == '=') {
                kind = kTokLe, length = 2;
            } else if (c == '>' && d == '=') {
                kind = kTokGe, length = 2;
            } else {
                switch (c) {
                    case '!':
                        kind = kTokNot;
                        break;
                    case '&':
                        kind = kTokAnd;
                        break;
                    case '(':
                        kind = kTokOpen;
                        break;
                    case ')':
                        kind = kTokClose;
                        break;
                    case '*':
                        kind = kTokStar;
                        break;
                    case '+':
                        kind = kTokPlus;
                        break;
                    case ',':
                        kind = kTokComma;
                        break;
                    case '-':
                        kind = kTokMinus;
                        break;
                    case '/':
                        kind = kTokDiv;
                        break;
                    case '<':
                        kind = kTokLt;
                        break;
                    case '=':
                        kind = kTokEq;
                        break;
                    case '>':
                        kind = kTokGt;
                        break;
                    case '|':
                        kind = kTokOr;
                        break;
                }
            }
            s->length = length;
            s->current = new Token(kind);
            return;
        }
        case kEnd:
            // The length stays 0, so scanning again remains at the end and gives the same kind.
            s->current = new Token(kTokEos);
            return;
        case kQuote:
            s->length = 1;
            // No parser method accepts this kind, so a quote outside a number or word always ends
            // in a syntax error.
            s->current = new Token(kTokSkip);
            return;
        case kBlank:
        case kIllegal:
            break;
    }
    // The end-of-text token keeps the scanner in a defined state; its length steps over the character.
    s->current = new Token(kTokEos);
    s->length = 1;
    Throw("Illegal character");
}

// The returned index counts all variables of the page, whereas temp comes from a separate counter;
// the two are not interchangeable.
int32_t ExpDefinition::NewTemp() {
    auto v = MakeRef<FxPgVariable>();
    v->kind = FxPgVariable::kTemporary;
    v->temp = page_->tempCounter++;
    page_->variables.push_back(v);
    return static_cast<int32_t>(page_->variables.size() - 1);
}

// The value is narrowed to float. Equal constants are not merged: each use adds a variable.
int32_t ExpDefinition::Constant(double value) {
    auto v = MakeRef<FxPgVariable>();
    v->kind = FxPgVariable::kConstant;
    v->value = static_cast<float>(value);
    page_->variables.push_back(v);
    return static_cast<int32_t>(page_->variables.size() - 1);
}

// Earlier entries are not searched, so in a*a the name takes two variables with different indexes.
int32_t ExpDefinition::Identifier(const char* name) {
    auto v = MakeRef<FxPgVariable>();
    v->kind = FxPgVariable::kNamed;
    CopyText(v->name, name);
    page_->variables.push_back(v);
    return static_cast<int32_t>(page_->variables.size() - 1);
}

// For the operations the parser reports, a is the target and the rest are operands. Unused
// operands are passed as 0, which is also a valid index, so only the opcode tells which ones
// count.
void ExpDefinition::Operation(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    auto ins = MakeRef<FxPgInstruction>();
    ins->opcode = opcode;
    ins->a = a;
    ins->b = b;
    ins->c = c;
    ins->d = d;
    page_->instructions.push_back(ins);
}

bool ExpCompiler::Compile(ExpProvider* provider, const char* text) {
    provider_ = provider;
    depth_ = 0;
    // The scanner points into the text without copying it, so the text must stay alive while
    // parsing runs.
    scanner_ = MakeRef<ExpScanner>(text ? text : "");
    scanner_->current = new Token(kTokNull);
    scanOn();
    // The result variable is reserved before parsing, which makes it index 0 in an empty page. For
    // "a+2", a becomes 1, the constant 2 and the sum 3; the instructions are an add into 3 from 1
    // and 2, then the copy from 3 to 0.
    int32_t r = provider_->NewTemp();
    int32_t v = parseExpression();
    // Text after the expression ("0x10", "2x", "a b") would otherwise compile silently to its start;
    // so would the text after a DEL, which the scanner takes for the end.
    if (kind() != kTokEos || *scanner_->position != 0) {
        char text[80];
        // Positions count from 1: "2x" reports "x" at position 2.
        FormatText(text, sizeof(text), "Unexpected \"%s\" at position %d",
                   Excerpt(scanner_->position).c_str(),
                   static_cast<int>(scanner_->position - scanner_->start) + 1);
        Throw(text);
    }
    provider_->Operation(kFxCopy, r, v, 0, 0);
    return true;
}

// The innermost call runs first: one factor is read, parseProduct extends it, and parseSum extends
// that product.
int32_t ExpCompiler::parseExpression() {
    return parseSum(parseProduct(parseFactor()));
}

// Additions, "or" and the comparisons share one level and group from the left, so a < b + c is
// compiled as (a < b) + c.
int32_t ExpCompiler::parseSum(int32_t left) {
    while (true) {
        uint32_t opcode;
        switch (kind()) {
            case kTokPlus:
                opcode = kFxAdd;
                break;
            case kTokMinus:
                opcode = kFxSubtract;
                break;
            case kTokOr:
                opcode = kFxOr;
                break;
            case kTokGt:
                opcode = kFxGreater;
                break;
            case kTokLt:
                opcode = kFxLess;
                break;
            case kTokGe:
                opcode = kFxGreaterEqual;
                break;
            case kTokLe:
                opcode = kFxLessEqual;
                break;
            case kTokEq:
                opcode = kFxEqual;
                break;
            case kTokNeq:
                opcode = kFxNotEqual;
                break;
            default:
                return left;
        }
        scanOn();
        // The right side takes in its whole product first, so in a + b * c the multiplication is
        // emitted before the addition.
        int32_t right = parseProduct(parseFactor());
        int32_t t = provider_->NewTemp();
        provider_->Operation(opcode, t, left, right, 0);
        left = t;
    }
}

// Division groups from the left too: 8/4/2 is (8/4)/2 = 1. "and" sits on this level, so it binds
// tighter than "or" and the comparisons.
int32_t ExpCompiler::parseProduct(int32_t left) {
    while (true) {
        uint32_t opcode;
        switch (kind()) {
            case kTokStar:
                opcode = kFxMultiply;
                break;
            case kTokDiv:
                opcode = kFxDivide;
                break;
            case kTokAnd:
                opcode = kFxAnd;
                break;
            default:
                return left;
        }
        scanOn();
        int32_t right = parseFactor();
        int32_t t = provider_->NewTemp();
        provider_->Operation(opcode, t, left, right, 0);
        left = t;
    }
}

// Checks the current token and steps past it. In "min(1)" the second argument is missing, so the
// message is "Expected COMMA".
void ExpCompiler::require(int32_t k) {
    if (kind() != k) {
        char text[80];
        FormatText(text, sizeof(text), "Expected %s", TokenKindName(k));
        Throw(text);
    }
    scanOn();
}

// Expects the function's word as the current token and leaves the one after the closing
// parenthesis. The result variable is reserved before the arguments, so its index is lower than
// theirs. The argument count must not exceed the three places in args.
int32_t ExpCompiler::parseFunction(uint32_t opcode, int arguments) {
    scanOn();
    int32_t t = provider_->NewTemp();
    require(kTokOpen);
    int32_t args[3] = {0, 0, 0};
    for (int i = 0; i < arguments; ++i) {
        if (i > 0) require(kTokComma);
        args[i] = parseExpression();
    }
    // Emitted before the closing parenthesis is checked, so "sin(1" fails but leaves this
    // instruction in the page.
    provider_->Operation(opcode, t, args[0], args[1], args[2]);
    require(kTokClose);
    return t;
}

int32_t ExpCompiler::parseFactor() {
    // Counts the parseFactor calls in progress: "((a))" reaches depth 3. When the constructor
    // throws, its own destructor does not run and the count stays one too high, which is why
    // Compile resets depth_ at its start.
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) {
            if (++depth > kMaxNesting) Throw("Formula nested too deeply");
        }
        ~Nesting() { --depth; }
    } nesting(depth_);

    switch (kind()) {
        case kTokMinus:
        case kTokNot: {
            // The kind has to be read before scanOn replaces the token.
            uint32_t opcode = kind() == kTokMinus ? kFxNegate : kFxNot;
            scanOn();
            // The operand is a single factor, so -a*b is (-a)*b.
            int32_t x = parseFactor();
            int32_t t = provider_->NewTemp();
            provider_->Operation(opcode, t, x, 0, 0);
            return t;
        }
        case kTokIdent: {
            char name[40];
            scanner_->current->GetName(name);
            int32_t i = provider_->Identifier(name);
            scanOn();
            return i;
        }
        case kTokNumber: {
            int32_t i = provider_->Constant(scanner_->current->Value());
            scanOn();
            return i;
        }
        case kTokOpen: {
            scanOn();
            int32_t e = parseExpression();
            require(kTokClose);
            return e;
        }
        // The time step is written as a call without arguments, "dt()"; the word alone fails with
        // "Expected '('".
        case kTokDt: {
            scanOn();
            int32_t t = provider_->NewTemp();
            provider_->Operation(kFxTimeStep, t, 0, 0, 0);
            require(kTokOpen);
            require(kTokClose);
            return t;
        }
        case kTokSin:
            return parseFunction(kFxSin, 1);
        case kTokCos:
            return parseFunction(kFxCos, 1);
        case kTokSqrt:
            return parseFunction(kFxSqrt, 1);
        case kTokExp:
            return parseFunction(kFxExp, 1);
        case kTokLog:
            return parseFunction(kFxLog, 1);
        case kTokMin:
            return parseFunction(kFxMin, 2);
        case kTokMax:
            return parseFunction(kFxMax, 2);
        case kTokMod:
            return parseFunction(kFxMod, 2);
        case kTokPow:
            return parseFunction(kFxPow, 2);
        case kTokBit:
            return parseFunction(kFxBit, 2);
        case kTokIf:
            // Both branches are ordinary arguments: their instructions precede kFxIf in the page,
            // and nothing emitted here skips either of them.
            return parseFunction(kFxIf, 3);
        // An empty formula ends here, as does one that stops after an operator, such as "a+".
        default:
            Throw("expected identifier, number, or (expression)");
    }
}

FxCompilerImpl::FxCompilerImpl(const char* formula) {
    size_t n = formula ? std::strlen(formula) : 0;
    formula_ = new char[n + 1];
    // With a null formula n is 0, so the copy is skipped and only the terminator is stored.
    if (n) std::memcpy(formula_, formula, n);
    formula_[n] = 0;
}

FxCompilerImpl::~FxCompilerImpl() {
    delete[] formula_;
}

bool FxCompilerImpl::Compile(FxPgDef* out, const char** errorText) {
    // Clears the message of an earlier failure, so DetailText is empty after a successful compile.
    detail_[0] = 0;
    ExpDefinition definition(out);
    ExpCompiler compiler;
    try {
        return compiler.Compile(&definition, formula_);
    } catch (const FxSyntaxError& error) {
        // The exception object ends with this handler, so its message is copied into the member
        // that DetailText returns.
        CopyText(detail_, error.text);
        if (errorText) *errorText = "Syntax error";
        return false;
    }
}

FxCompiler* CreateFxCompiler(const char* formula) {
    return new FxCompilerImpl(formula);
}

// Null counts as empty for both arguments. The detail "Expected ')'" and the formula "(a" give:
// Expected ')' in the formula "(a".
std::string FxFormulaProblem(const char* detail, const char* formula) {
    return std::string(detail ? detail : "") + " in the formula \"" + Excerpt(formula ? formula : "", 1024) +
           "\"";
}
