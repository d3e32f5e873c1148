#pragma once
// The FX formula compiler: scanner, recursive-descent parser and the compile entry that fills a page.

#include <cstdint>
#include <string>

#include "fx_compiler/FxPage.h"
#include "tools/tools_src/RefHolder.h"

// Token kinds of the compiler's scanner.
enum FxTokenKind : int32_t {
    kTokNull = 0,
    kTokSkip = 1,
    kTokEos = 2,
    kTokIdent = 3,
    kTokNumber = 4,
    kTokOpen = 5,
    kTokClose = 6,
    kTokStar = 7,
    kTokPlus = 8,
    kTokComma = 9,
    kTokMinus = 10,
    kTokDiv = 12,
    kTokLt = 15,
    kTokEq = 16,
    kTokGt = 17,
    kTokNeq = 22,
    kTokLe = 23,
    kTokGe = 24,
    kTokNot = 26,
    kTokOr = 27,
    kTokAnd = 28,
    kTokIf = 29,
    kTokDt = 33,
    kTokDv = 34,
    kTokSin = 35,
    kTokCos = 36,
    kTokSqrt = 37,
    kTokMin = 38,
    kTokMax = 39,
    kTokMod = 41,
    kTokExp = 42,
    kTokLog = 43,
    kTokPow = 44,
    kTokBit = 45,
};

// The name of a token kind ("EOS", "'('", ...); "?" for kinds that are never produced.
const char* TokenKindName(int32_t kind);

class Token {
public:
    explicit Token(int32_t kind) : kind(kind) {}
    virtual ~Token() = default;
    // Copies the 40-byte name of an identifier; other tokens give an empty name.
    virtual void GetName(char* out) const;
    virtual double Value() const { return 0.0; }
    virtual const char* Text() { return TokenKindName(kind); }

    int32_t kind;

protected:
    char text_[80] = {};
};

class TokenId : public Token {
public:
    TokenId(const char* word, int32_t length);
    void GetName(char* out) const override;
    const char* Text() override;

    char name[40] = {};  // at most 39 characters
};

class TokenNum : public Token {
public:
    explicit TokenNum(double value) : Token(kTokNumber), value(value) {}
    double Value() const override { return value; }
    const char* Text() override;

    double value;
};

// Scanner state over one formula text.
struct ExpScanner {
    const char* start = nullptr;
    const char* position = nullptr;
    int32_t length = 0;
    Token* current = nullptr;

    explicit ExpScanner(const char* text) : start(text), position(text) {}
    ~ExpScanner() { delete current; }
    ExpScanner(const ExpScanner&) = delete;
    ExpScanner& operator=(const ExpScanner&) = delete;
};

// The error the scanner and parser throw; the compile entry catches it.
struct FxSyntaxError {
    char text[80];
};

// Scans the next token into scanner->current; throws FxSyntaxError("Illegal character").
void tokenize(ExpScanner* scanner);

// What the parser reports as it recognises the formula.
class ExpProvider {
public:
    virtual ~ExpProvider() = default;
    virtual int32_t NewTemp() = 0;
    virtual int32_t Constant(double value) = 0;
    virtual int32_t Identifier(const char* name) = 0;
    virtual void Operation(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
};

// The provider that writes into a page.
class ExpDefinition : public ExpProvider {
public:
    explicit ExpDefinition(FxPgDef* page) : page_(page) {}
    int32_t NewTemp() override;
    int32_t Constant(double value) override;
    int32_t Identifier(const char* name) override;
    void Operation(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;

private:
    FxPgDef* page_;
};

class ExpCompiler {
public:
    virtual ~ExpCompiler() = default;
    // Parses `text` for `provider`; true when it parsed. A syntax error leaves as a thrown FxSyntaxError.
    virtual bool Compile(ExpProvider* provider, const char* text);

private:
    int32_t parseExpression();
    int32_t parseSum(int32_t left);
    int32_t parseProduct(int32_t left);
    int32_t parseFactor();
    int32_t parseFunction(uint32_t opcode, int arguments);
    void require(int32_t kind);
    void scanOn() { tokenize(scanner_.Get()); }
    int32_t kind() const { return scanner_->current->kind; }

    RefHolder<ExpScanner> scanner_;
    ExpProvider* provider_ = nullptr;
    int depth_ = 0;
};

class FxCompiler {
public:
    virtual ~FxCompiler() = default;
    // Compiles into `out` (passed empty). False with *errorText "Syntax error" when the text did not parse;
    // `out` then keeps what was emitted before the error.
    virtual bool Compile(FxPgDef* out, const char** errorText) = 0;
};

class FxCompilerImpl : public FxCompiler {
public:
    explicit FxCompilerImpl(const char* formula);
    ~FxCompilerImpl() override;
    bool Compile(FxPgDef* out, const char** errorText) override;
    // The parser's own message of the last failure ("Expected ')'", "Illegal character", ...).
    const char* DetailText() const { return detail_; }

private:
    char* formula_;
    char detail_[80] = {};
};

// A new compiler over a copy of `formula` (null or empty gives an empty text); the caller deletes it.
FxCompiler* CreateFxCompiler(const char* formula);

// What is wrong with a formula that does not compile: the compiler's message (DetailText) and the
// formula, its control characters shown as "\x7F" and the like.
std::string FxFormulaProblem(const char* detail, const char* formula);
