/*
 * Ties the named fields of the device configuration record to attribute keys and binds them. One
 * constant table gives each field's name, a function that yields the member's address in a given
 * record, and four attribute ids. Binding walks that table, builds a key from name and family, and
 * connects it to the field in that family's record. The family number indexes the ids, prefixes,
 * suffixes and records alike, so all four must keep the same order. The bound addresses lie in the
 * caller's records, which must stay in place while the bindings are used.
 */
#include "drivers/q1/detector/Q1RecordFields.h"

namespace q1 {

namespace {

/// One row: the field's name (its attribute suffix and record member) and
/// the ids of its attributes in the four families.
#define Q1_FIELD(name, user, userW, factory, factoryW) \
    {#name, [](DeviceConfigRecord& r) -> BoundField { return &r.name; }, {user, userW, factory, factoryW}}

// The macro turns the member's name into the key text too, so renaming a record member also
// changes its attribute keys. The user write ids follow no fixed offset from the read ids:
// IntegrateTime has 2013 and 2540, ZoomMode 2014 and 2501. Row order is also the order of binding.
constexpr Q1RecordField kFields[] = {
    //        field                  UROM   UROM_W FROM   FROM_W
    Q1_FIELD(ProductNo,             2001,  0,     3001,  0),
    Q1_FIELD(MainVersion,           2002,  0,     3002,  0),
    Q1_FIELD(ReadVersion,           2003,  0,     3003,  0),
    Q1_FIELD(MasterBuildTime,       2008,  0,     3008,  0),
    Q1_FIELD(SlaveBuildTime,        2009,  0,     3009,  0),
    Q1_FIELD(McuBuildTime,          2010,  0,     3010,  0),
    Q1_FIELD(RowPreDelayTime,       2011,  0,     3011,  3511),
    Q1_FIELD(RowPostDelayTime,      2012,  0,     3012,  3512),
    Q1_FIELD(IntegrateTime,         2013,  2540,  3013,  3513),
    Q1_FIELD(ZoomMode,              2014,  2501,  3014,  3514),
    Q1_FIELD(ExpEnable_SignalLevel, 2015,  2502,  3015,  3515),
    Q1_FIELD(SelfClearEnable,       2016,  2503,  3016,  3516),
    Q1_FIELD(SelfClearSpanTime,     2017,  2504,  3017,  3517),
    Q1_FIELD(SequenceIntervalTime,  2018,  2505,  3018,  3518),
    Q1_FIELD(TriggerMode,           2019,  2506,  3019,  3519),
    Q1_FIELD(TubeReadyTime,         2021,  2508,  3021,  3521),
    Q1_FIELD(SetDelayTime,          2023,  2510,  3023,  3523),
    Q1_FIELD(ExpWindowTime,         2025,  2512,  3025,  3525),
    Q1_FIELD(SyncExpTime,           2027,  0,     3027,  0),
    Q1_FIELD(VT,                    2029,  0,     3029,  3529),
    Q1_FIELD(PGA,                   2030,  2513,  3030,  3530),
    Q1_FIELD(PrepCapMode,           2032,  2514,  3032,  3532),
    Q1_FIELD(SelfCapEnable,         2033,  2515,  3033,  3533),
    Q1_FIELD(FluroSync,             2034,  2516,  3034,  3534),
    Q1_FIELD(SrcPort,               2035,  0,     3035,  0),
    Q1_FIELD(SrcIP,                 2036,  2518,  3036,  3536),
    Q1_FIELD(SrcMAC,                2037,  2519,  3037,  3537),
    Q1_FIELD(DestPort,              2038,  2520,  3038,  3538),
    Q1_FIELD(DestIP,                2039,  2521,  3039,  3539),
    Q1_FIELD(DestMAC,               2040,  2522,  3040,  3540),
    Q1_FIELD(PreviewImgMode,        2044,  2523,  3044,  3544),
    Q1_FIELD(HWOffsetType,          2045,  0,     3045,  3545),
    Q1_FIELD(AcquireDelayTime,      2046,  2524,  3046,  3546),
    Q1_FIELD(BinningMode,           2047,  2525,  3047,  3547),
    Q1_FIELD(ExpMode,               2050,  2528,  3050,  3550),
    Q1_FIELD(AecMainTime,           2051,  2529,  3051,  3551),
    Q1_FIELD(DynaOffsetGapTime,     2052,  2530,  3052,  3552),
    Q1_FIELD(DynaOffsetEnable,      2053,  2531,  3053,  3553),
    Q1_FIELD(ImagePktGapTime,       2054,  2542,  3054,  3554),
    Q1_FIELD(OutModeCapTrig,        2069,  2541,  3069,  3569),
    Q1_FIELD(HvgPrepOn,             2055,  2532,  3055,  3555),
    Q1_FIELD(HvgXRayEnable,         2056,  2533,  3056,  3556),
    Q1_FIELD(HvgXRayOn,             2057,  2534,  3057,  3557),
    Q1_FIELD(HvgXRaySyncOut,        2058,  2535,  3058,  3558),
    Q1_FIELD(HvgXRaySyncIn,         2059,  2536,  3059,  3559),
    Q1_FIELD(CbxBuildTime,          2060,  0,     3060,  3560),
    Q1_FIELD(SubProductNo,          2061,  0,     3061,  3561),
    Q1_FIELD(SerialNo,              2062,  0,     3062,  3562),
};

#undef Q1_FIELD

constexpr const char* kPrefix[4] = {"Attr_UROM_", "Attr_UROM_", "Attr_FROM_", "Attr_FROM_"};
// Odd families are the ones to be written, hence the suffix at 1 and 3.
constexpr const char* kSuffix[4] = {"", "_W", "", "_W"};

} // namespace

std::span<const Q1RecordField> Q1RecordFields() { return kFields; }

// The field's ids are not consulted: ProductNo in family 1 still yields "Attr_UROM_ProductNo_W"
// although its id there is 0. Callers filter such families themselves.
std::string Q1RecordFieldKey(const Q1RecordField& field, int32_t family)
{
    // Checked before the arrays are indexed; a family outside 0 to 3 gives an empty key.
    if (family < 0 || family > 3) return {};
    // The prefix becomes a std::string first because two plain character pointers cannot be added.
    // ZoomMode in family 3 gives "Attr_FROM_ZoomMode_W".
    return std::string(kPrefix[family]) + field.name + kSuffix[family];
}

// A failed binding does not stop the loop, so one call reports every key that failed.
std::vector<std::string> BindQ1Records(const CAttrManager& attrs, std::span<DeviceConfigRecord, 4> records)
{
    std::vector<std::string> failed;
    for (const Q1RecordField& field : kFields) {
        for (int32_t family = 0; family < 4; ++family) {
            // An id serves here only as a yes or no; the attribute is bound by its key. ProductNo
            // is therefore bound in families 0 and 2 alone, and the skipped ones do not count as
            // failures.
            if (field.ids[family] == 0) continue;
            std::string key = Q1RecordFieldKey(field, family);
            // The key is moved only after the binding has finished with it.
            if (!BindAttrToField(attrs, key, field.field(records[family]))) failed.push_back(std::move(key));
        }
    }
    return failed;
}

} // namespace q1
