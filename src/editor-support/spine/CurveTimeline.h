// Curve timelines are declared with the timeline base. One thread at a time.
#pragma once
#include "editor-support/spine/Timeline.h"
