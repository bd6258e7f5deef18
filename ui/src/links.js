// The web sites shown in the title bar, in order: the maker, its sister company, this product.
export const WEB_LINKS = [
  { url: 'https://vornpos.com/', label: 'vornpos.com' },
  { url: 'https://vornlabs.com/', label: 'vornlabs.com' },
  { url: 'https://hub.vornpos.com/', label: 'hub.vornpos.com' },
];

// Store listings of the VORN Mobile app, shown as QR codes on the Programs & Apps page.
export const STORE_LINKS = {
  googlePlay: 'https://play.google.com/store/apps/details?id=com.vornpos.mobile',
  appStore: 'https://apps.apple.com/app/vorn-mobile/id6478230514',
  huawei: 'https://appgallery.huawei.com/app/C110482713',
};
