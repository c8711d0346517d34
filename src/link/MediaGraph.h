#pragma once
// The media-graph routines that every media graph of the program is built
// with, over GStreamer: a graph is a pipeline, a filter an element, a pin a
// pad, a media type record a caps object, the system device enumerator the
// device monitor. The routines keep the names, arguments and result codes
// (MediaResult.h) the program's graphs were written against; none throws.
//
// Usage (a file played to a named output device):
//     GstRef<GstElement> graph, source, parser, renderer;
//     std::string input;
//     HResult hr = CreateFilterGraph("Sound", graph);
//     if (Succeeded(hr)) hr = AddSourceFilter(graph.get(), file, "AudioSource", source);
//     if (Succeeded(hr)) hr = AddFilterByFriendlyName(graph.get(), CLSID_AudioRendererCategory, device, renderer);
//     if (Succeeded(hr)) hr = GetUnconnectedPinName(renderer.get(), PINDIR_INPUT, input);
//     if (Succeeded(hr)) hr = AddFilterByCLSID(graph.get(), CLSID_WAVEParser, "Wave Parser", parser);
//     if (Succeeded(hr)) hr = ConnectFilters(graph.get(), source.get(), "", parser.get(), "", false);
//     if (Succeeded(hr)) hr = ConnectFilters(graph.get(), parser.get(), "", renderer.get(), input, false);
//     if (Succeeded(hr)) hr = RunGraph(graph.get());
//
// Rules kept from the routines' first form:
// - an out argument is set only on success (AddFilterByFriendlyName keeps
//   the device's element even when adding it to the graph fails);
// - a missing element, graph or name gives E_INVALIDARG without side
//   effects; nothing found gives E_FAIL; a decoding routine given another
//   element gives E_UNEXPECTED;
// - pad searches walk an element's pads in the order it made them and stop
//   at the first match; names compare exactly, with letter case;
// - a device is found only by its exact display name, the first one in the
//   device monitor's order, with no fall-back. The name
//   "Default DirectSound Device" is listed after the real devices, as the
//   Windows device list did, and stands for the default output (the device
//   the sound server marks as default, else autoaudiosink).
//
// Intelligent connection (ConnectFilters with direct false): the pads are
// linked directly when whatever the output may carry is acceptable to the
// input, or when the input takes no decoded media (a byte stream into a
// parser). Otherwise an automatic decoder (DecodeBins.h) is put between
// them, named "Automatic Decoder" (then "Automatic Decoder 2", ...), which
// decodes and converts to what the input takes. Format negotiation itself
// happens when the graph pauses or runs; its failures arrive on the bus
// (GraphEvents.h).
//
// The media framework must be started first (MediaFramework.h); without it
// CreateFilterGraph fails with E_UNEXPECTED.
//
// Threads: the routines are called on the thread that builds a graph (the
// user-interface thread) and share no data.

#include "link/FilterClasses.h"
#include "link/GstRef.h"
#include "link/MediaResult.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include <gst/gst.h>

enum PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Major media types: the start of a caps structure's name.
using MajorType = std::string_view;
inline constexpr MajorType MEDIATYPE_Audio = "audio/";
inline constexpr MajorType MEDIATYPE_Video = "video/";

// Device categories: the device monitor's class filter.
using DeviceCategory = std::string_view;
inline constexpr DeviceCategory CLSID_AudioRendererCategory = "Audio/Sink";

// The device name that stands for the default output.
inline constexpr std::string_view kDefaultAudioDeviceName = "Default DirectSound Device";

// A new, empty graph (a pipeline) of that name.
HResult CreateFilterGraph(const char* name, GstRef<GstElement>& graph);

HResult GetPinByName(GstElement* filter, std::string_view name, GstRef<GstPad>& pin);
HResult GetPinByMediaType(GstElement* filter, MajorType majorType, PinDirection direction, GstRef<GstPad>& pin);
HResult GetPinName(GstPad* pin, std::string& name);
HResult GetUnconnectedPin(GstElement* filter, PinDirection direction, GstRef<GstPad>& pin);
HResult GetUnconnectedPinName(GstElement* filter, PinDirection direction, std::string& name);

// The element of a class (FilterClasses.h), added to the graph under name.
HResult AddFilterByCLSID(GstElement* graph, ClassId clsid, const std::string& name, GstRef<GstElement>& filter);
// The element of the first device of the category whose display name is
// exactly friendlyName, added to the graph under that name.
HResult AddFilterByFriendlyName(GstElement* graph, DeviceCategory category, const std::string& friendlyName,
                                GstRef<GstElement>& filter);
// A file source (filesrc) for the file, added under name; E_FAIL when the
// file is not a readable file.
HResult AddSourceFilter(GstElement* graph, const QString& fileName, const std::string& name,
                        GstRef<GstElement>& filter);
// Names the file a source reads (a filesrc or a splitter source);
// E_NOINTERFACE for an element that reads no file.
HResult LoadFileSource(GstElement* filter, const QString& fileName);

// Links from's pad (by name, else its first unlinked output pad) to to's
// pad (by name, else its first unlinked input pad), directly or
// intelligently (above). graph may be nullptr: from's parent is used.
HResult ConnectFilters(GstElement* graph, GstElement* from, const std::string& fromPin, GstElement* to,
                       const std::string& toPin, bool direct);

// The audio decoder's output: 16-bit signed little-endian stereo at
// 48,000 Hz, mono doubled to both channels, no dithering; a positive delay
// (ms) shifts the sound later. There is no tray icon to show.
HResult ConfigureLAVAudio(GstElement* filter, std::int32_t delay, bool trayIcon);
// The LAV splitters need no settings here; E_UNEXPECTED for other elements.
HResult ConfigureLAVSplitter(GstElement* filter, bool trayIcon);

// Graph control. RunGraph and PauseGraph give S_OK, S_FALSE while the
// change completes in the background, or E_FAIL; StopGraph takes the graph
// to the NULL state (no streaming, files and devices closed) and waits.
HResult RunGraph(GstElement* graph);
HResult PauseGraph(GstElement* graph);
HResult StopGraph(GstElement* graph);
// Plays again from the start: a flushing seek to 0.
HResult RewindGraph(GstElement* graph);
// Removes every element but keep (nullptr: every one) from the graph,
// each set to NULL first.
void RemoveElements(GstElement* graph, GstElement* keep = nullptr);
// Stops the graph and removes every element from it.
void DismantleGraph(GstElement* graph);

// The output format ConfigureLAVAudio sets, as caps text.
inline constexpr const char* kDecodedAudioCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";
