#pragma once

#include "ProcessorTestSupport.h"
#include "StreamController.h"

namespace tonwick::test
{

/** Sets the codec choice index (0 to 6) and the bitrate in kbit/s as the editor would. */
inline void setCodec (TonwickProcessor& processor, int choiceIndex, int kilobits = 128)
{
    processor.parameters.getParameter ("codec")->setValueNotifyingHost ((float) choiceIndex / 6.0f);
    processor.parameters.getParameter ("bitrate")->setValueNotifyingHost ((float) (kilobits - 32) / 288.0f);
}

} // namespace tonwick::test
