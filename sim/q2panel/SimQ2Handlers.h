// The plug point of the simulated Q2 panel's behaviour: what it does for one
// command code (a command handler) or for one kind of frame the driver sends
// on the image channel (an image-frame handler). A handler lives in its own
// source and registers itself by a static object, so new commands are added
// without touching the panel's core:
//
//   namespace {
//   void HandleTemperature(CSimQ2Exchange& exchange) { exchange.Answer(0x80, {0x09, 0xC4, 0x00, 0x00}); }
//   const SimQ2HandlerRegistration kTemperature(0x78, &HandleTemperature);
//   }
//
// A command handler runs with the panel's lock held, on the thread that sent
// the request (or the scheduler's thread for a continuation); it must not
// block, and it answers, pushes, streams and continues later only through
// its CSimQ2Exchange. Commands without a handler are answered 0x80 with an
// empty payload. A code registered twice keeps its first handler.
//
// Handlers are kept per panel family (SimQ2Family.h): a panel of a family
// finds only that family's handlers. A registration without a family name
// is Brisa's ("q2"); another family names itself:
//
//   const SimQ2HandlerRegistration kRead("corvo", 0x75, &HandleRead);
#pragma once

#include <cstddef>
#include <cstdint>

namespace simq2 {

class CSimQ2Exchange;
class CSimQ2Panel;

using SimQ2CommandHandler = void (*)(CSimQ2Exchange& exchange);
/// An image-channel frame of the driver (whole, `length` bytes), with the
/// panel's lock held.
using SimQ2ImageFrameHandler = void (*)(CSimQ2Panel& panel, const uint8_t* frame, size_t length);

class SimQ2HandlerRegistration {
public:
    /// A handler of Brisa's panels ("q2").
    SimQ2HandlerRegistration(uint8_t command, SimQ2CommandHandler handler);
    /// A handler of the panels of `family` (a static text).
    SimQ2HandlerRegistration(const char* family, uint8_t command, SimQ2CommandHandler handler);
};

class SimQ2ImageFrameRegistration {
public:
    /// `word`: the frame's first 16-bit word, e.g. 0xAB66 or 0xAB67; Brisa's panels.
    SimQ2ImageFrameRegistration(uint16_t word, SimQ2ImageFrameHandler handler);
    SimQ2ImageFrameRegistration(const char* family, uint16_t word, SimQ2ImageFrameHandler handler);
};

/// The handler of `command` for Brisa's panels, or null.
SimQ2CommandHandler FindSimQ2Handler(uint8_t command);
/// The handler of `command` for the panels of `family`, or null.
SimQ2CommandHandler FindSimQ2Handler(const char* family, uint8_t command);
/// The handler of image-channel frames of `word` for Brisa's panels, or null.
SimQ2ImageFrameHandler FindSimQ2ImageFrameHandler(uint16_t word);
SimQ2ImageFrameHandler FindSimQ2ImageFrameHandler(const char* family, uint16_t word);

} // namespace simq2
