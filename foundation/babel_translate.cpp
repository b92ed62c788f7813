// Converting between any two encoding codes through fixed chains of engines.
#include "foundation/babel.h"

namespace quenlow::babel {

namespace {

// Text that should be UTF-8 but may not be: invalid sequences become "?".
bbl_string ValidUtf8(const bbl_string& text) {
    // Pure ASCII is already valid UTF-8, so it is returned unchanged without a round trip.
    for (unsigned char c : text) {
        // One high byte sends the whole text through UTF-16 and back, where the decoder turns each
        // bad sequence into "?".
        if (c >= 0x80) return WideToUtf8(Utf8ToWide(text));
    }
    return text;
}

// A JIS or ISO-2022-JP text read into UTF-16 through EUC-JP.
bbl_wstring JisToWide(const bbl_string& text) { return EucToWide(JisToEuc(text)); }

// UTF-16 goes to EUC-JP first, then EUC-JP to JIS.
bbl_string WideToJis(const bbl_wstring& text) { return EucToJis(WideToEuc(text)); }

}  // namespace

// Tries a fixed table of source and target pairs first, then UTF-16 sources, and otherwise returns
// the text, made valid when the target is UTF-8.
bbl_string TranslateEncoding(const bbl_string& text, int from, int to) {
    // from fills the bits above the low eight and to the low eight, so from 3 and to 5 give 0x305;
    // pairs stay distinct only while every code is below 256.
    const int pair = (from << 8) | to;
    switch (pair) {
    // From 7-bit ASCII.
    case (enc_ansi << 8) | enc_utf8: return WideToUtf8(AnsiToWide(text));
    case (enc_ansi << 8) | enc_utf16be: return WideToUtf16Be(AnsiToWide(text));
    case (enc_ansi << 8) | enc_utf16le: return WideToUtf16Le(AnsiToWide(text));
    // From Shift_JIS.
    case (enc_sjis << 8) | enc_ansi: return WideToAnsi(SjisToWide(text));
    // Between Japanese byte encodings the direct converters run, with no UTF-16 step.
    case (enc_sjis << 8) | enc_jis: return SjisToJis(text);
    case (enc_sjis << 8) | enc_euc: return SjisToEuc(text);
    // ISO-2022-JP is always produced by JisToIso2022jp from JIS text.
    case (enc_sjis << 8) | enc_iso2022jp: return JisToIso2022jp(SjisToJis(text));
    // Shift_JIS to UTF-8 uses the single-pass converter rather than a UTF-16 chain.
    case (enc_sjis << 8) | enc_utf8: return SjisToUtf8(text);
    case (enc_sjis << 8) | enc_utf16be: return WideToUtf16Be(SjisToWide(text));
    case (enc_sjis << 8) | enc_utf16le: return WideToUtf16Le(SjisToWide(text));
    // From JIS and ISO-2022-JP.
    case (enc_jis << 8) | enc_ansi:
    // JIS and ISO-2022-JP sources share each case, being read by the same JIS-based functions.
    case (enc_iso2022jp << 8) | enc_ansi: return WideToAnsi(JisToWide(text));
    case (enc_jis << 8) | enc_sjis:
    case (enc_iso2022jp << 8) | enc_sjis: return JisToSjis(text);
    case (enc_jis << 8) | enc_euc:
    case (enc_iso2022jp << 8) | enc_euc: return JisToEuc(text);
    case (enc_jis << 8) | enc_iso2022jp: return JisToIso2022jp(text);
    case (enc_jis << 8) | enc_utf8:
    case (enc_iso2022jp << 8) | enc_utf8: return WideToUtf8(JisToWide(text));
    case (enc_jis << 8) | enc_utf16be:
    case (enc_iso2022jp << 8) | enc_utf16be: return WideToUtf16Be(JisToWide(text));
    case (enc_jis << 8) | enc_utf16le:
    case (enc_iso2022jp << 8) | enc_utf16le: return WideToUtf16Le(JisToWide(text));
    // From EUC-JP.
    case (enc_euc << 8) | enc_ansi: return WideToAnsi(EucToWide(text));
    case (enc_euc << 8) | enc_sjis: return EucToSjis(text);
    case (enc_euc << 8) | enc_jis: return EucToJis(text);
    case (enc_euc << 8) | enc_iso2022jp: return JisToIso2022jp(EucToJis(text));
    case (enc_euc << 8) | enc_utf8: return WideToUtf8(EucToWide(text));
    case (enc_euc << 8) | enc_utf16be: return WideToUtf16Be(EucToWide(text));
    case (enc_euc << 8) | enc_utf16le: return WideToUtf16Le(EucToWide(text));
    // From UTF-8.
    case (enc_utf8 << 8) | enc_ansi: return WideToAnsi(Utf8ToWide(text));
    case (enc_utf8 << 8) | enc_sjis: return Utf8ToSjis(text);
    case (enc_utf8 << 8) | enc_jis: return WideToJis(Utf8ToWide(text));
    case (enc_utf8 << 8) | enc_euc: return WideToEuc(Utf8ToWide(text));
    case (enc_utf8 << 8) | enc_iso2022jp: return JisToIso2022jp(WideToJis(Utf8ToWide(text)));
    case (enc_utf8 << 8) | enc_utf16be: return WideToUtf16Be(Utf8ToWide(text));
    case (enc_utf8 << 8) | enc_utf16le: return WideToUtf16Le(Utf8ToWide(text));
    // Any pair not listed, including a code paired with itself, leaves the switch.
    default:
        break;
    }
    // From UTF-16 bytes: the same targets as from UTF-8.
    if (from == enc_utf16be || from == enc_utf16le) {
        // UTF-16 to the same byte order is returned untouched; otherwise the bytes are decoded
        // once and re-encoded for the target.
        if (to == from) return text;
        const bbl_wstring wide = from == enc_utf16be ? Utf16BeToWide(text) : Utf16LeToWide(text);
        switch (to) {
        case enc_ansi: return WideToAnsi(wide);
        case enc_sjis: return WideToSjis(wide);
        case enc_jis: return WideToJis(wide);
        case enc_euc: return WideToEuc(wide);
        case enc_iso2022jp: return JisToIso2022jp(WideToJis(wide));
        case enc_utf8: return WideToUtf8(wide);
        // Only the opposite byte order reaches these cases, since an equal order returned above.
        case enc_utf16be: return WideToUtf16Be(wide);
        case enc_utf16le: return WideToUtf16Le(wide);
        // An unknown target returns the input bytes as they came.
        default: return text;
        }
    }
    // No chain: the text is copied, but what claims to be UTF-8 is made valid.
    return to == enc_utf8 ? ValidUtf8(text) : text;
}

// Gives exactly what TranslateEncoding gives.
bbl_string ConvertEncoding(const bbl_string& text, int from, int to) { return TranslateEncoding(text, from, to); }

}  // namespace quenlow::babel
