import korviraIcon from "./icons/korvira.svg";
import analyticsIcon from "./icons/analytics.svg";

export const APP_ICONS = { korviraIcon, analyticsIcon };

export function mountHome() {
  return { update() {}, updateCloud() {}, openRecordingFile() {} };
}
