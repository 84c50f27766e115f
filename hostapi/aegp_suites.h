// AEGP suites: registration, the effect's layer, effect and stream references
// and the dynamic flags of a control's stream. Each suite is declared whole,
// in the host's order; the version passed to AcquireSuite is the value of the
// version macro named after the suite's struct (AEGP_LayerSuite5 is version 11).
#pragma once

#include "hostapi/pf_effect.h"

using AEGP_PluginID = A_long;
using AEGP_GlobalRefcon = void*;

// The three reference structs stay incomplete here, so code using them can hold and pass the
// handles but not look inside. Keeping them as distinct types lets the compiler reject a layer
// handle where an effect or stream reference is expected.
struct _AEGP_Layer;
using AEGP_LayerH = _AEGP_Layer*;
struct _AEGP_EffectRef;
using AEGP_EffectRefH = _AEGP_EffectRef*;
struct _AEGP_StreamRef;
using AEGP_StreamRefH = _AEGP_StreamRef*;

// A rational time: value / scale seconds, so value 50 with scale 25 is 2 s. The value is signed
// and the scale unsigned; convert both to floating point before dividing, because integer division
// would turn a value of -25 into 4294967271 first.
struct A_Time {
  A_long value;
  A_u_long scale;
};

using AEGP_LTimeMode = A_short;
// Selects the clock in which AEGP_GetLayerCurrentTime answers: the layer's own or its
// composition's.
enum : AEGP_LTimeMode { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

using AEGP_DynStreamFlags = A_u_long;
// Each enumerator is a single bit, and a stream may carry several: 0x12 is HIDDEN together with
// DISABLED. Test with &, since an equality check fails as soon as another bit is set.
enum : AEGP_DynStreamFlags {
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0x1,
  AEGP_DynStreamFlag_HIDDEN = 0x2,
  AEGP_DynStreamFlag_DISABLED = 0x10,
};

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion3 7
// The order of the slots is the binary contract. The seven placeholders put AEGP_RegisterWithAEGP
// at byte 56 with 8-byte pointers; dropping or moving one would make the call land on a different
// host function.
struct AEGP_UtilitySuite3 {
  UndeclaredCallback AEGP_ReportInfo, AEGP_GetDriverPluginInitFuncVersion, AEGP_GetDriverImplementationVersion,
      AEGP_StartQuietErrors, AEGP_EndQuietErrors, AEGP_StartUndoGroup, AEGP_EndUndoGroup;
  // Writes the plugin's ID through plugin_id. The calls below that take an aegp_plugin_id need
  // this value, so registration has to come before them.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_nameZ,
                                 AEGP_PluginID* plugin_id);
  UndeclaredCallback AEGP_GetMainHWND, AEGP_ShowHideAllFloaters, AEGP_PaintPalGetForeColor,
      AEGP_PaintPalGetBackColor, AEGP_PaintPalSetForeColor, AEGP_PaintPalSetBackColor, AEGP_CharPalGetFillColor,
      AEGP_CharPalGetStrokeColor, AEGP_CharPalSetFillColor, AEGP_CharPalSetStrokeColor,
      AEGP_CharPalIsFillColorUIFrontmost, AEGP_ConvertFpLongToHSFRatio, AEGP_ConvertHSFRatioToFpLong,
      AEGP_CauseIdleRoutinesToBeCalled, AEGP_GetSuppressInteractiveUI, AEGP_WriteToOSConsole,
      AEGP_WriteToDebugLog;
};

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
struct AEGP_PFInterfaceSuite1 {
  // Goes from the effect_ref of PF_InData to the layer that the effect is applied to; no plugin ID
  // is needed.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_pp_ref, AEGP_LayerH* layerPH);
  // Hands out a new reference that belongs to the caller, who gives it back with
  // AEGP_DisposeEffect from the effect suite, on error paths too.
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_pp_ref,
                                      AEGP_EffectRefH* effect_refPH);
  UndeclaredCallback AEGP_ConvertEffectToCompTime, AEGP_GetEffectCamera, AEGP_GetEffectCameraMatrix;
};

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion5 11
// Fourteen placeholders precede AEGP_GetLayerCurrentTime and put it at byte 112.
struct AEGP_LayerSuite5 {
  UndeclaredCallback AEGP_GetCompNumLayers, AEGP_GetCompLayerByIndex, AEGP_GetActiveLayer, AEGP_GetLayerIndex,
      AEGP_GetLayerSourceItem, AEGP_GetLayerSourceItemID, AEGP_GetLayerParentComp, AEGP_GetLayerName,
      AEGP_GetLayerQuality, AEGP_SetLayerQuality, AEGP_GetLayerFlags, AEGP_SetLayerFlag, AEGP_IsLayerVideoReallyOn,
      AEGP_IsLayerAudioReallyOn;
  A_Err (*AEGP_GetLayerCurrentTime)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, A_Time* curr_timePT);
  UndeclaredCallback AEGP_GetLayerInPoint, AEGP_GetLayerDuration, AEGP_SetLayerInPointAndDuration,
      AEGP_GetLayerOffset, AEGP_SetLayerOffset, AEGP_GetLayerStretch, AEGP_SetLayerStretch,
      AEGP_GetLayerTransferMode, AEGP_SetLayerTransferMode, AEGP_IsAddLayerValid, AEGP_AddLayer,
      AEGP_ReorderLayer, AEGP_GetLayerMaskedBounds, AEGP_GetLayerObjectType, AEGP_IsLayer3D, AEGP_IsLayer2D,
      AEGP_IsVideoActive, AEGP_IsLayerUsedAsTrackMatte, AEGP_DoesLayerHaveTrackMatte, AEGP_ConvertCompToLayerTime,
      AEGP_ConvertLayerToCompTime, AEGP_GetLayerDancingRandValue, AEGP_GetLayerID, AEGP_GetLayerToWorldXform,
      AEGP_GetLayerToWorldXformFromView, AEGP_SetLayerName, AEGP_GetLayerParent, AEGP_SetLayerParent,
      AEGP_DeleteLayer, AEGP_DuplicateLayer, AEGP_GetLayerFromLayerID;
};

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion2 7
struct AEGP_StreamSuite2 {
  UndeclaredCallback AEGP_IsStreamLegal, AEGP_CanVaryOverTime, AEGP_GetValidInterpolations, AEGP_GetNewLayerStream,
      AEGP_GetEffectNumParamStreams;
  // param_index counts the effect's parameters as its own parameter list does, with index 0 for
  // the input layer. The stream returned belongs to the caller, and each success needs one
  // AEGP_DisposeStream.
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID aegp_plugin_id, AEGP_EffectRefH effect_refH,
                                          PF_ParamIndex param_index, AEGP_StreamRefH* streamPH);
  UndeclaredCallback AEGP_GetNewMaskStream;
  // Ends the use of the reference; the control and its value stay in the project.
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
  UndeclaredCallback AEGP_GetStreamName, AEGP_GetStreamUnitsText, AEGP_GetStreamProperties,
      AEGP_IsStreamTimevarying, AEGP_GetStreamType, AEGP_GetNewStreamValue, AEGP_DisposeStreamValue,
      AEGP_SetStreamValue, AEGP_GetLayerStreamValue, AEGP_GetExpressionState, AEGP_SetExpressionState,
      AEGP_GetExpression, AEGP_SetExpression, AEGP_DuplicateStreamRef;
};

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion3 3
struct AEGP_DynamicStreamSuite3 {
  UndeclaredCallback AEGP_GetNewStreamRefForLayer, AEGP_GetStreamDepth, AEGP_GetStreamGroupingType,
      AEGP_GetNumStreamsInGroup;
  // Returns the whole set of flags in one word, which may include bits that have no enumerator
  // above.
  A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags* stream_flagsP);
  // Changes one flag per call: HIDDEN with setB 1 hides the control, and the same flag with setB 0
  // shows it again. Two flags take two calls. undoableB says whether the change goes on the undo
  // stack.
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags one_flag, A_Boolean undoableB,
                                     A_Boolean setB);
  UndeclaredCallback AEGP_GetNewStreamRefByIndex, AEGP_GetNewStreamRefByMatchname, AEGP_DeleteStream,
      AEGP_ReorderStream, AEGP_DuplicateStream, AEGP_SetStreamName, AEGP_CanAddStream, AEGP_AddStream,
      AEGP_GetMatchName, AEGP_GetNewParentStreamRef, AEGP_GetStreamIsModified, AEGP_GetStreamIndexInParent;
};

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion3 3
struct AEGP_EffectSuite3 {
  UndeclaredCallback AEGP_GetLayerNumEffects, AEGP_GetLayerEffectByIndex, AEGP_GetInstalledKeyFromLayerEffect,
      AEGP_GetEffectParamUnionByIndex, AEGP_GetEffectFlags, AEGP_SetEffectFlags, AEGP_ReorderEffect,
      AEGP_EffectCallGeneric;
  // Releases the reference from AEGP_GetNewEffectForEffect; the effect itself stays on the layer.
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect_refH);
  UndeclaredCallback AEGP_ApplyEffect, AEGP_DeleteLayerEffect, AEGP_GetNumInstalledEffects,
      AEGP_GetNextInstalledEffect, AEGP_GetEffectName, AEGP_GetEffectMatchName, AEGP_GetEffectCategory,
      AEGP_DuplicateEffect;
};
