/*
 * Supplies the settings record's helpers: splitting the 64-bit channel key into two words, relaxed
 * per-word atomic access, and whole-record copying. It also parses the high-quality switch and
 * decimal text. The ten-row `kRows` table lists each key, its record member and its default. Both
 * BuildSettingsTable and DefaultRecord derive from it, so key order and defaults live in one
 * place.
 */
#include "settings/settings.h"

namespace settings {

int64_t SettingsRecord::ChannelKey() const {
    // The value is widened through uint32_t so keyHigh's sign is not extended. keyHigh −1 with
    // keyLow 5 gives 0xFFFFFFFF00000005.
    const uint64_t high = static_cast<uint32_t>(keyHigh);
    return static_cast<int64_t>((high << 32) | keyLow);
}

void SettingsRecord::SetChannelKey(int64_t key) {
    const uint64_t bits = static_cast<uint64_t>(key);
    keyLow = static_cast<uint32_t>(bits);
    // Key −1 splits into keyLow 0xFFFFFFFF and keyHigh −1.
    keyHigh = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}

uint32_t LoadRelaxed(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

void StoreRelaxed(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

const char kHighQualityKey[] = "HighQuality";

uint32_t ParseHighQuality(const std::string& text) { return text == "1" ? 1u : 0u; }

void CopyRecord(SettingsRecord& to, const SettingsRecord& from) {
    // Every member is a 32-bit integer; signed members may be accessed
    // through their unsigned counterpart.
    constexpr int kWords = sizeof(SettingsRecord) / sizeof(uint32_t);
    const uint32_t* src = reinterpret_cast<const uint32_t*>(&from);
    uint32_t* dst = reinterpret_cast<uint32_t*>(&to);
    // kWords is 52 / 4 = 13. Each word is loaded and stored atomically on its own.
    for (int i = 0; i < kWords; ++i) {
        __atomic_store_n(dst + i, __atomic_load_n(src + i, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The common part of both parses: the magnitude accumulated modulo 2^64, so
// that a long run of digits wraps instead of overflowing.
uint64_t ParseWrapped(const char* text) {
    // A null text parses as 0.
    if (text == nullptr) return 0;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    uint64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint64_t>(*text - '0');
        ++text;
    }
    // Negation is done in unsigned arithmetic. "-5" gives 2^64 − 5, which converts back to −5.
    return negative ? 0u - value : value;
}

}  // namespace

int32_t ParseDecimal32(const char* text) {
    // Only the low 32 bits are kept. "4294967297" (2^32 + 1) gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(ParseWrapped(text)));
}

int64_t ParseDecimal64(const char* text) { return static_cast<int64_t>(ParseWrapped(text)); }

namespace {

// Exactly one of the two member pointers is non-null in each row, and it chooses the descriptor's
// type.
struct Row {
    const char* key;
    uint32_t SettingsRecord::*member;
    int32_t SettingsRecord::*signedMember;
    uint32_t defaultValue;
};

constexpr Row kRows[kSettingsCount] = {
    {"ProcEnable", &SettingsRecord::ProcEnable, nullptr, 1},
    {"Y_MEEnable", &SettingsRecord::Y_MEEnable, nullptr, 1},
    {"U_MEEnable", &SettingsRecord::U_MEEnable, nullptr, 0},
    {"V_MEEnable", &SettingsRecord::V_MEEnable, nullptr, 0},
    {"Y_Threshold", nullptr, &SettingsRecord::Y_Threshold, 10},
    {"U_Threshold", nullptr, &SettingsRecord::U_Threshold, 10},
    {"V_Threshold", nullptr, &SettingsRecord::V_Threshold, 10},
    {"Y_AutoThreshold", &SettingsRecord::Y_AutoThreshold, nullptr, 1},
    {"U_AutoThreshold", &SettingsRecord::U_AutoThreshold, nullptr, 1},
    {"V_AutoThreshold", &SettingsRecord::V_AutoThreshold, nullptr, 1},
};

}  // namespace

// Each descriptor points into `record`, so reading or writing through the table changes that
// record's members. The record must outlive any use of the table. Unsigned rows get U32a and
// signed rows get S32a, each with a zero high default.
void BuildSettingsTable(SettingsRecord& record, SettingDescriptor (&table)[kSettingsCount]) {
    for (int i = 0; i < kSettingsCount; ++i) {
        const Row& row = kRows[i];
        SettingDescriptor& d = table[i];
        if (row.member != nullptr) {
            d.type = static_cast<uint32_t>(ValueType::U32a);
            d.value = &(record.*row.member);
        } else {
            d.type = static_cast<uint32_t>(ValueType::S32a);
            d.value = &(record.*row.signedMember);
        }
        d.key = row.key;
        d.defaultLow = row.defaultValue;
        d.defaultHigh = 0;
        d.defaultText = nullptr;
    }
}

SettingsRecord DefaultRecord() {
    // Value-initialisation leaves the key and HighQuality at 0. Only the ten table rows receive
    // defaults.
    SettingsRecord record{};
    for (const Row& row : kRows) {
        if (row.member != nullptr) {
            record.*row.member = row.defaultValue;
        } else {
            record.*row.signedMember = static_cast<int32_t>(row.defaultValue);
        }
    }
    return record;
}

}  // namespace settings
