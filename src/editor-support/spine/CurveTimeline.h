// Curve timelines are declared with the timeline base.
#pragma once
#include "editor-support/spine/Timeline.h"
