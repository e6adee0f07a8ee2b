/*
 * Implements the variant helpers for initialising, clearing and converting to LONG.
 * VariantChangeType calls ToLong, which chooses a conversion by the source's vt. Wide or unsigned
 * integers pass through Fit or FitUnsigned, and strings through ParseDecimal. Each conversion
 * returns an HRESULT together with the value. The destination is cleared and overwritten only
 * after a conversion succeeds, so on failure it keeps what it held.
 */
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/oaidl.h"

namespace {

using Wide = std::int64_t;

// The value holds a meaning only when hr is S_OK, and it is 0 otherwise.
struct Converted {
    HRESULT hr;
    LONG value;
};

// Rejects anything outside LONG's range, so the cast below never truncates.
Converted Fit(Wide value)
{
    if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max()) {
        return {DISP_E_OVERFLOW, 0};
    }
    return {S_OK, static_cast<LONG>(value)};
}

// Unsigned sources need only the upper check, because comparing them with LONG's negative minimum
// would turn that minimum into a huge unsigned value.
Converted FitUnsigned(std::uint64_t value)
{
    if (value > static_cast<std::uint64_t>(std::numeric_limits<LONG>::max())) {
        return {DISP_E_OVERFLOW, 0};
    }
    return {S_OK, static_cast<LONG>(value)};
}

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// Decimal digits with an optional sign, blanks allowed around them.
Converted ParseDecimal(BSTR text)
{
    const UINT length = SysStringLen(text);
    UINT i = 0;
    while (i < length && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const UINT firstDigit = i;
    std::uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - u'0');
        // Anything past 2^32 is out of range whatever follows; stop growing before it wraps.
        if (magnitude > 0xFFFFFFFFull) {
            tooLarge = true;
            // Clamping keeps the value small, so the next digit multiplies at most 2^32 by 10, far
            // inside 64 bits, before it is clamped again.
            magnitude = 0xFFFFFFFFull + 1;
        }
    }
    const bool hadDigits = i > firstDigit;
    while (i < length && IsBlank(text[i])) {
        ++i;
    }
    // No digits at all ("", "  -") or trailing text other than blanks gives a type mismatch. This
    // check comes before the overflow check, so "99999999999x" is a mismatch and not an overflow.
    if (!hadDigits || i != length) {
        return {DISP_E_TYPEMISMATCH, 0};
    }
    if (tooLarge) {
        return {DISP_E_OVERFLOW, 0};
    }
    // The sign is applied before the range check, so the most negative LONG still fits even though
    // its magnitude exceeds the maximum.
    const Wide value = negative ? -static_cast<Wide>(magnitude) : static_cast<Wide>(magnitude);
    return Fit(value);
}

Converted ToLong(const VARIANT& source)
{
    switch (source.vt) {
    case VT_I1:
        // The cast reads the byte as signed whatever the signedness of CHAR is, because VT_I1 is a
        // signed type.
        return {S_OK, static_cast<signed char>(source.cVal)};
    case VT_UI1:
        return {S_OK, source.bVal};
    case VT_I2:
        return {S_OK, source.iVal};
    case VT_UI2:
        return {S_OK, source.uiVal};
    case VT_I4:
        return {S_OK, source.lVal};
    case VT_UI4:
        return FitUnsigned(source.ulVal);
    case VT_INT:
        return {S_OK, source.intVal};
    case VT_UINT:
        return FitUnsigned(source.uintVal);
    case VT_I8:
        return Fit(source.llVal);
    case VT_UI8:
        return FitUnsigned(source.ullVal);
    case VT_BSTR:
        return ParseDecimal(source.bstrVal);
    default:
        return {DISP_E_TYPEMISMATCH, 0};
    }
}

}  // namespace

void VariantInit(VARIANTARG* variant)
{
    // Only the tag and the reserved words are written and nothing owned is freed, so call this
    // only on a variant that owns nothing.
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (variant == nullptr) {
        return E_INVALIDARG;
    }
    switch (variant->vt) {
    case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
    case VT_UNKNOWN:
        if (variant->punkVal != nullptr) {
            variant->punkVal->Release();
        }
        break;
    case VT_DISPATCH:
        if (variant->pdispVal != nullptr) {
            variant->pdispVal->Release();
        }
        break;
    default:
        break;
    }
    variant->vt = VT_EMPTY;
    // llVal is the widest member, so zeroing it also zeroes the narrower members of the union.
    variant->llVal = 0;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT, VARTYPE type)
{
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (type != VT_I4) {
        return DISP_E_TYPEMISMATCH;
    }
    const Converted converted = ToLong(*source);
    if (FAILED(converted.hr)) {
        return converted.hr;
    }
    // The source has already been converted at this point, which lets destination and source be
    // the same variant. Clearing first would free a BSTR before it was parsed.
    VariantClear(destination);
    destination->vt = VT_I4;
    destination->lVal = converted.value;
    return S_OK;
}
