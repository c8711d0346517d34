#pragma once
// The class identifiers that the media graphs name, and the GStreamer
// element each one stands for. A graph asks for a filter by its identifier
// (AddFilterByCLSID); this table makes the element.
//
//   CLSID_NullRenderer       fakesink, rendering in real time (sync on)
//   CLSID_WAVEParser         wavparse
//   CLSID_AviSplitter        a splitter bin around avidemux (DecodeBins.h)
//   CLSID_SampleGrabber      appsink
//   LAV Splitter             a splitter bin around parsebin
//   LAV Splitter Source      a splitter source bin (filesrc + parsebin)
//   LAV Audio Decoder        the audio decoder bin (decodebin + converters)
//   "element:NAME"           the element factory NAME itself; this is how
//                            an element named in settings (the outside audio
//                            filter) is asked for
//
// The LAV identifiers are compared without regard to letter case, as GUID
// texts are. An identifier that is not in the table, or whose element is
// not installed, makes nothing (a log line says which), never a crash.
//
// Threads: any thread; the table is constant.

#include <string>
#include <string_view>

#include <gst/gst.h>

using ClassId = std::string_view;

inline constexpr ClassId CLSID_NullRenderer = "CLSID_NullRenderer";
inline constexpr ClassId CLSID_WAVEParser = "CLSID_WAVEParser";
inline constexpr ClassId CLSID_AviSplitter = "CLSID_AviSplitter";
inline constexpr ClassId CLSID_SampleGrabber = "CLSID_SampleGrabber";
inline constexpr ClassId CLSID_LAVSplitter = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";
inline constexpr ClassId CLSID_LAVSplitterSource = "{B98D13E7-55DB-4385-A33D-09FD1BA26338}";
inline constexpr ClassId CLSID_LAVAudioDecoder = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}";

// The identifier that stands for the element factory `factory` itself.
std::string ElementClassId(std::string_view factory);

// A new floating element of that class named `name`; nullptr (logged) when
// the identifier is unknown or its element is not installed.
GstElement* CreateFilterByClassId(ClassId id, const char* name);
