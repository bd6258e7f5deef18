// The web sites shown in the title bar, in order: the maker, its sister company, this product.
export const WEB_LINKS = [
  { url: 'https://vornpos.com/', label: 'vornpos.com' },
  { url: 'https://vornlabs.com/', label: 'vornlabs.com' },
  { url: 'https://hub.vornpos.com/', label: 'hub.vornpos.com' },
];
