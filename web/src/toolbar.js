export function mountToolbar() {
  return { update() {}, updateTitle() {}, updateNotices() {}, layoutAfterRender() {} };
}
