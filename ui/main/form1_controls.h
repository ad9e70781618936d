/*
 * Compile-time tables from which Form1's constructor makes the main window. It sizes the window,
 * hands both arrays to BuildControls, then goes through the control table again and connects each
 * CommandButton row to the click handler of the same name; a button row without a handler ends the
 * program through qFatal. Names are therefore keys: container cells, the label links of the
 * accessibility table and Form1's accessors such as Text1() repeat them as plain strings, so a
 * rename must be made in all these places. A preset's caption is only text: the "50" on Command5
 * and the 50 its handler plays are separate and must change together.
 */
#pragma once
// The main window's controls, as designed (twips, relative to the container).

#include <array>

#include "platform/toolkit/control_table.h"

namespace humtone::ui {

using platform::AccessibleSpec;
using platform::ControlKind;
using platform::ControlSpec;
using platform::kNoLimit;

// Not computed from the table, so it must be raised by hand when a control moves further right.
// The rightmost edges are those of Frame4, 6480 + 2415 = 8895, and Command23, 7920 + 975 = 8895,
// which leaves 15 twips of the 8910 free. The frames stand in three columns starting at 0, 3360
// and 6480, with 105 twips between them: Frame1 ends at 3255, and Frame2 and Frame3 end at 6375. A
// twip is 1/1440 inch, so at 96 dots per inch, 15 twips to the pixel, the width comes to 594
// pixels.
inline constexpr int kForm1ClientWidthTwips = 8910;
// Must hold the bottom row of buttons, which ends at 3720 + 375 = 4095, leaving 75 twips below it.
// The frames above end together at 3615 (Frame2 at 1920 + 1695), 105 twips before that row, so a
// taller frame means moving the row down and raising this number as well. Only rows with an empty
// container can be compared with it directly; the others count from their frame's corner, so
// Command1, at 1200 in Frame2, lies 1920 + 1200 = 3120 twips down the window. At 96 dots per inch
// the height is 278 pixels.
inline constexpr int kForm1ClientHeightTwips = 4170;

// clang-format off
inline constexpr std::array kForm1Controls = std::to_array<ControlSpec>({
    // name        kind                       in        caption                            tooltip                                                  left  top   width height tab max
    {"Frame1",    ControlKind::Frame,         "",       "Sound Frequency in Hz",           "",                                                       0,    0,    3255, 3615, 0},
    {"Frame2",    ControlKind::Frame,         "",       "User Frequency and Length",       "",                                                       3360, 1920, 3015, 1695, 17},
    {"Frame3",    ControlKind::Frame,         "",       "",                                "",                                                       3360, 0,    3015, 1935, 27},
    {"Frame4",    ControlKind::Frame,         "",       "Sweeps",                          "",                                                       6480, 0,    2415, 3615, 29},
    {"Command22", ControlKind::CommandButton, "",       "Exit",                            "End program",                                            120,  3720, 1455, 375,  25},
    {"Command21", ControlKind::CommandButton, "",       "&STOP SOUND",                     "Stops the sound",                                        3360, 3720, 3015, 375,  37},
    {"Command23", ControlKind::CommandButton, "",       "About...",                        "",                                                       7920, 3720, 975,  375,  26},
    {"Command5",  ControlKind::CommandButton, "Frame1", "50",                              "",                                                       120,  360,  855,  255,  1},
    {"Command6",  ControlKind::CommandButton, "Frame1", "100",                             "",                                                       1200, 360,  855,  255,  2},
    {"Command7",  ControlKind::CommandButton, "Frame1", "250",                             "",                                                       2280, 360,  855,  255,  3},
    {"Command8",  ControlKind::CommandButton, "Frame1", "500",                             "",                                                       120,  720,  855,  255,  4},
    {"Command9",  ControlKind::CommandButton, "Frame1", "1000",                            "",                                                       1200, 720,  855,  255,  5},
    {"Command10", ControlKind::CommandButton, "Frame1", "1200",                            "",                                                       2280, 720,  855,  255,  6},
    {"Command11", ControlKind::CommandButton, "Frame1", "1500",                            "",                                                       120,  1080, 855,  255,  7},
    {"Command12", ControlKind::CommandButton, "Frame1", "1750",                            "",                                                       1200, 1080, 855,  255,  8},
    {"Command13", ControlKind::CommandButton, "Frame1", "1900",                            "",                                                       2280, 1080, 855,  255,  9},
    {"Command14", ControlKind::CommandButton, "Frame1", "2300",                            "",                                                       120,  1440, 855,  255,  10},
    {"Command15", ControlKind::CommandButton, "Frame1", "2600",                            "",                                                       1200, 1440, 855,  255,  11},
    {"Command16", ControlKind::CommandButton, "Frame1", "5000",                            "",                                                       2280, 1440, 855,  255,  12},
    {"Command17", ControlKind::CommandButton, "Frame1", "6000",                            "",                                                       120,  1800, 855,  255,  13},
    {"Command18", ControlKind::CommandButton, "Frame1", "7500",                            "",                                                       1200, 1800, 855,  255,  14},
    {"Command19", ControlKind::CommandButton, "Frame1", "10000",                           "",                                                       2280, 1800, 855,  255,  15},
    {"Command26", ControlKind::CommandButton, "Frame1", "12000",                           "",                                                       120,  2160, 855,  255,  38},
    {"Command27", ControlKind::CommandButton, "Frame1", "15000",                           "",                                                       1200, 2160, 855,  255,  39},
    {"Command28", ControlKind::CommandButton, "Frame1", "20000",                           "",                                                       2280, 2160, 855,  255,  40},
    {"Label3",    ControlKind::Label,         "Frame1", "Tone Length in 1/1000 seconds",   "",                                                       120,  2760, 2295, 195,  24},
    {"Text1",     ControlKind::TextBox,       "Frame1", "0",                               "Tone length in 1/1000 of a second (0 = continues)",      2520, 2760, 615,  285,  23, 5},
    {"Command20", ControlKind::CommandButton, "Frame1", "Play",                            "",                                                       120,  3120, 615,  375,  16, kNoLimit, false},
    {"Label1",    ControlKind::Label,         "Frame2", "Frequency in Hz",                 "",                                                       480,  360,  1155, 195,  21},
    {"txtFreq",   ControlKind::TextBox,       "Frame2", "1000",                            "Frequency in Hz",                                        1800, 360,  855,  285,  19, 5},
    {"Label2",    ControlKind::Label,         "Frame2", "Tone length (1/1000s)",           "",                                                       120,  720,  1590, 195,  22},
    {"txtLength", ControlKind::TextBox,       "Frame2", "100",                             "Tone length in 1/1000 of a second (0 = allways)",        1800, 720,  855,  285,  20, 5},
    {"Command1",  ControlKind::CommandButton, "Frame2", "Play",                            "Play user defined frequency and tone length",            840,  1200, 1335, 375,  18},
    {"Picture1",  ControlKind::PictureBox,    "Frame3", "",                                "",                                                       120,  240,  2775, 1575, 28},
    {"Label4",    ControlKind::Label,         "Frame4", "Start Frequency",                 "",                                                       120,  360,  1125, 195,  34},
    {"Text2",     ControlKind::TextBox,       "Frame4", "1200",                            "Frequency in Hz to start the sweep",                     1440, 360,  615,  285,  31},
    {"Label5",    ControlKind::Label,         "Frame4", "Stop Frequency",                  "",                                                       120,  840,  1125, 195,  35},
    {"Text3",     ControlKind::TextBox,       "Frame4", "2400",                            "Frequency in Hz to stop the sweep",                      1440, 840,  615,  285,  32},
    {"Label6",    ControlKind::Label,         "Frame4", "Frequency Step",                  "",                                                       120,  1320, 1125, 195,  36},
    {"Text4",     ControlKind::TextBox,       "Frame4", "100",                             "Frequency step in Hz",                                   1440, 1320, 615,  285,  33, 4},
    {"Label7",    ControlKind::Label,         "Frame4", "Sweep Length",                    "",                                                       120,  1800, 1215, 255,  42},
    {"Text5",     ControlKind::TextBox,       "Frame4", "10",                              "Step value in miliseconds of the sweep",                 1440, 1800, 615,  285,  41, 5},
    {"Command25", ControlKind::CommandButton, "Frame4", "Play Sweep",                      "",                                                       480,  2400, 1455, 375,  30},
    {"Command2",  ControlKind::CommandButton, "Frame4", "Frequency Slider",                "",                                                       240,  3120, 1935, 375,  43},
});

// What a screen reader hears beyond the captions and tooltips: each field is named by the label
// before it (not by its frame's caption), and the logo is named and described.
inline constexpr std::array kForm1Accessible = std::to_array<AccessibleSpec>({
    // control    label     name            description
    {"Text1",     "Label3"},
    {"txtFreq",   "Label1"},
    {"txtLength", "Label2"},
    {"Text2",     "Label4"},
    {"Text3",     "Label5"},
    {"Text4",     "Label6"},
    {"Text5",     "Label7"},
    {"Picture1",  "",       "Humtone logo", "A loudspeaker sending out a square wave whose waves come closer and "
                                            "closer together, above the words HUMTONE 1.0"},
});
// clang-format on

}  // namespace humtone::ui
