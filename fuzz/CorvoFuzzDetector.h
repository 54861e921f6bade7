// A bare Corvo detector object for the fuzz targets of the Corvo driver (the
// first build's; no work directory, plug-ins or machine): what it would
// post, fire or send goes nowhere. One for the whole run, one thread.
#pragma once

#include "drivers/corvo/detector/CorvoBuild.h"
#include "drivers/corvo/detector/CorvoDetector.h"

class CFuzzCorvo final : public corvo::CDetectorQ2 {
public:
    CFuzzCorvo() : CDetectorQ2(corvo::kCorvoFirstBuild) {}
    ~CFuzzCorvo() override { Teardown(); }
};

/// The run's detector (made on first use, never deleted).
inline CFuzzCorvo& FuzzCorvoDetector()
{
    static CFuzzCorvo* detector = new CFuzzCorvo();
    return *detector;
}
