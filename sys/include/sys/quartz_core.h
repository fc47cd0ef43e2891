// Core Animation's display link, as macOS 14 and later make it: from a screen, calling a
// target's selector once per refresh of that screen's display.
//
// A link starts unpaused but fires only once it is added to the main run loop: then, while
// it is not paused, it calls `[target selector:link]` every 1 / maximumFramesPerSecond of the
// uptime clock, on the main thread, while the main run loop runs in a mode the link was
// added for (CFRunLoopRunInMode or the application's event pump).
#pragma once

#include <functional>

#include "sys/appkit.h"
#include "sys/foundation.h"
#include "sys/run_loop.h"
#include "sys/objc.h"

namespace sys {

using CADisplayLink = struct objc_object;
using NSRunLoop = struct objc_object;

// The main thread's run loop (+0).
NSRunLoop* NSRunLoop_mainRunLoop();

// A new link for the screen's display (autoreleased), or null when the screen is gone.
CADisplayLink* NSScreen_displayLinkWithTarget_selector(NSScreen* screen, id target, SEL selector);
void CADisplayLink_setPaused(CADisplayLink* link, BOOL paused);
BOOL CADisplayLink_isPaused(CADisplayLink* link);
void CADisplayLink_addToRunLoop_forMode(CADisplayLink* link, NSRunLoop* loop, CFStringRef mode);
// Takes the link out of every run loop for good; it never fires again and drops its target.
void CADisplayLink_invalidate(CADisplayLink* link);

}  // namespace sys

// ---- Core Animation layers, animations and transactions --------------------------------
//
// Layers hold model values only; what the render server would show while an animation runs
// is not computed. An animation added to a layer runs from its begin time (its add time when
// 0) for its duration on the uptime clock and is then taken off the layer unless it was told
// to stay. A transaction's completion block runs on the main thread once every animation
// added inside it has finished or been removed, and right after the commit when none was
// added. Main thread only, except CGColor.
namespace sys {

using CALayer = struct objc_object;
using CATextLayer = struct objc_object;
using CAAnimation = struct objc_object;
using CABasicAnimation = struct objc_object;
using CASpringAnimation = struct objc_object;
using NSValue = struct objc_object;
using CGColorRef = const struct CGColor*;
using CALayerContentsGravity = CFStringRef;
using CAMediaTimingFillMode = CFStringRef;

extern const CALayerContentsGravity kCAGravityResizeAspectFill;
extern const CALayerContentsGravity kCAGravityResizeAspect;
extern const CALayerContentsGravity kCAGravityResize;
extern const CAMediaTimingFillMode kCAFillModeForwards;
extern const CAMediaTimingFillMode kCAFillModeRemoved;

// Seconds of uptime.
CFTimeInterval CACurrentMediaTime();

// A colour (+1); released with CGColorRelease. Any thread.
CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGColorRelease(CGColorRef colour);

// A boxed point for animations and key paths (autoreleased).
NSValue* NSValue_valueWithPoint(CGPoint point);

// ---- layers (autoreleased when made)
CALayer* CALayer_layer();
CATextLayer* CATextLayer_layer();
void CALayer_setFrame(CALayer* layer, CGRect frame);
void CALayer_setBounds(CALayer* layer, CGRect bounds);
void CALayer_setPosition(CALayer* layer, CGPoint position);
CGPoint CALayer_position(CALayer* layer);
// "transform.scale.x", "transform.scale.y", "transform.scale", "opacity", "borderWidth",
// "cornerRadius" take an NSNumber; "position" an NSValue. Other key paths are ignored.
void CALayer_setValue_forKeyPath(CALayer* layer, CFTypeRef value, CFStringRef key_path);
void CALayer_setOpacity(CALayer* layer, float opacity);
float CALayer_opacity(CALayer* layer);
void CALayer_setBorderWidth(CALayer* layer, CGFloat width);
void CALayer_setBorderColor(CALayer* layer, CGColorRef colour);
void CALayer_setCornerRadius(CALayer* layer, CGFloat radius);
void CALayer_setBackgroundColor(CALayer* layer, CGColorRef colour);
// A CGImage or an IOSurface (retained by the layer), or null.
void CALayer_setContents(CALayer* layer, CFTypeRef contents);
void CALayer_setContentsGravity(CALayer* layer, CALayerContentsGravity gravity);
void CALayer_setContentsScale(CALayer* layer, CGFloat scale);
void CALayer_setMasksToBounds(CALayer* layer, BOOL masks);
void CALayer_setGeometryFlipped(CALayer* layer, BOOL flipped);
void CALayer_addSublayer(CALayer* layer, CALayer* sublayer);
void CALayer_removeFromSuperlayer(CALayer* layer);
void CATextLayer_setString(CATextLayer* layer, CFStringRef text);
void CATextLayer_setFontSize(CATextLayer* layer, CGFloat size);
void CATextLayer_setForegroundColor(CATextLayer* layer, CGColorRef colour);
void CATextLayer_setFont(CATextLayer* layer, id font);
void CATextLayer_setAlignmentMode(CATextLayer* layer, CFStringRef mode);
void CATextLayer_setTruncationMode(CATextLayer* layer, CFStringRef mode);
extern const CFStringRef kCAAlignmentLeft;
extern const CFStringRef kCAAlignmentCenter;
extern const CFStringRef kCATruncationEnd;

// ---- animations (autoreleased when made)
CABasicAnimation* CABasicAnimation_animationWithKeyPath(CFStringRef key_path);
CASpringAnimation* CASpringAnimation_animationWithKeyPath(CFStringRef key_path);
void CASpringAnimation_setMass(CASpringAnimation* animation, CGFloat mass);
void CASpringAnimation_setStiffness(CASpringAnimation* animation, CGFloat stiffness);
void CASpringAnimation_setDamping(CASpringAnimation* animation, CGFloat damping);
void CASpringAnimation_setInitialVelocity(CASpringAnimation* animation, CGFloat velocity);
void CABasicAnimation_setFromValue(CABasicAnimation* animation, CFTypeRef value);
void CABasicAnimation_setToValue(CABasicAnimation* animation, CFTypeRef value);
// The key path as made (+0; lives as long as the animation).
CFStringRef CABasicAnimation_keyPath(CABasicAnimation* animation);
void CAAnimation_setDuration(CAAnimation* animation, CFTimeInterval duration);
void CAAnimation_setBeginTime(CAAnimation* animation, CFTimeInterval begin);
void CAAnimation_setFillMode(CAAnimation* animation, CAMediaTimingFillMode mode);
void CAAnimation_setRemovedOnCompletion(CAAnimation* animation, BOOL removed);
void CAAnimation_setAdditive(CAAnimation* animation, BOOL additive);
// Adds a copy under the key (replacing an animation of that key).
void CALayer_addAnimation_forKey(CALayer* layer, CAAnimation* animation, CFStringRef key);
void CALayer_removeAllAnimations(CALayer* layer);
void CALayer_removeAnimationForKey(CALayer* layer, CFStringRef key);

// ---- transactions
void CATransaction_begin();
void CATransaction_commit();
void CATransaction_flush();
void CATransaction_setDisableActions(BOOL disable);
void CATransaction_setAnimationDuration(CFTimeInterval duration);
void CATransaction_setCompletionBlock(std::function<void()> block);

}  // namespace sys
