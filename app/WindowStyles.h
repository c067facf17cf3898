#pragma once

#include <QString>

// The window's style sheets, each written once. The toolbar buttons carry a disabled look:
// a greyed button must not read as one that can be pressed.
namespace vesk::halvane::styles {

inline const QString kDisabledButton = QStringLiteral(
    " QPushButton:disabled { background-color: #3a3d46; color: #8a8f9c; }");

inline const QString kStartSweepButton = QStringLiteral(
    "QPushButton { background-color: #2d8a4e; color: white; font-weight: bold; padding: 8px 16px; "
    "border-radius: 4px; }") + kDisabledButton;
inline const QString kStopSweepButton = QStringLiteral(
    "QPushButton { background-color: #c0392b; color: white; font-weight: bold; padding: 8px 16px; "
    "border-radius: 4px; }") + kDisabledButton;
inline const QString kRecButton = QStringLiteral(
    "QPushButton { background-color: #e74c3c; color: white; font-weight: bold; padding: 8px 12px; "
    "border-radius: 4px; }") + kDisabledButton;

inline const QString kFrequencyDisplay = QStringLiteral(
    "QLabel { color: #00ff88; background-color: #1a1a2e; padding: 20px; border-radius: 8px; }");
inline const QString kEmfDisplay = QStringLiteral(
    "QLabel { color: #ff6b6b; background-color: #1a1a2e; padding: 15px; border-radius: 8px; }");
// A spike stands out by a red field behind white figures: pure red on the dark field read
// fainter than the normal reading (contrast 4.3 against 6.2).
inline const QString kEmfDisplaySpike = QStringLiteral(
    "QLabel { color: #ffffff; background-color: #b00020; padding: 15px; border-radius: 8px; "
    "font-weight: bold; }");
// The EMF display when it shows no live value: dimmed, and small enough that the longest
// state fits the dock without widening it.
inline const QString kEmfDisplayIdle = QStringLiteral(
    "QLabel { color: #8a8aa0; background-color: #1a1a2e; padding: 15px; border-radius: 8px; font-size: 14pt; }");
inline const QString kTranscriptView =
    QStringLiteral("QPlainTextEdit { background-color: #0d1117; color: #ffd700; }");

} // namespace vesk::halvane::styles
