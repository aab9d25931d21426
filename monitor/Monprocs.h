// Monitor line formatting.
#pragma once
