// The virtual speaker room's fixed vocabulary, all indexed by one speaker index, the
// index the room panel gives its speaker icons too: 0 centre, 1 left front, 2 left
// back, 3 left side, 4 right front, 5 right back, 6 right side, 7 subwoofer. Per
// speaker: its angle and distance properties, its level text and level bar, the
// degrees used when its angle cannot be read, and its default angle in radians.
//
// The default angles are not constant: they live once for the whole process (every
// room page and every start-up sync share them), and resetting a room rewrites each
// entry to its whole-degree value times 0.0175, which later start-up syncs then read.
// User-interface thread only.
#pragma once

inline constexpr int kSpeakerPositionCount = 8;

inline constexpr const char16_t* kSpeakerAngleKeys[kSpeakerPositionCount] = {
    u"SS_C_ANGLE", u"SS_LF_ANGLE", u"SS_LB_ANGLE", u"SS_LS_ANGLE",
    u"SS_RF_ANGLE", u"SS_RB_ANGLE", u"SS_RS_ANGLE", u"SS_LFE_ANGLE",
};

inline constexpr const char16_t* kSpeakerDistanceKeys[kSpeakerPositionCount] = {
    u"SS_C_DIST", u"SS_LF_DIST", u"SS_LB_DIST", u"SS_LS_DIST",
    u"SS_RF_DIST", u"SS_RB_DIST", u"SS_RS_DIST", u"SS_LFE_DIST",
};

inline constexpr const char16_t* kSpeakerLevelTexts[kSpeakerPositionCount] = {
    u"C_dB", u"LF_dB", u"LB_dB", u"LS_dB", u"RF_dB", u"RB_dB", u"RS_dB", u"W_dB",
};

inline constexpr const char16_t* kSpeakerLevelBars[kSpeakerPositionCount] = {
    u"C_dB_Bar", u"LF_dB_Bar", u"LB_dB_Bar", u"LS_dB_Bar", u"RF_dB_Bar", u"RB_dB_Bar", u"RS_dB_Bar", u"W_dB_Bar",
};

// Whole degrees from straight ahead, positive to the right.
inline constexpr int kSpeakerFallbackDegrees[kSpeakerPositionCount] = {0, -45, -135, -90, 45, 135, 90, 15};

// Radians; one table for the process (see above).
inline float gSpeakerDefaultAngles[kSpeakerPositionCount] = {
    0.0f, -0.7853975f, -2.3561925f, -1.570795f, 0.7853975f, 2.3561925f, 1.570795f, 0.2617992f,
};
