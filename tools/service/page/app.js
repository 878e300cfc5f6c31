// Quorvex client page: the switch drives the tunnel through the local service
// API and always ends by re-reading the service's state. The host freezes the
// global Object before this runs, so nothing here touches it.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      checking: 'Checking…', checkingDetail: 'Contacting the Quorvex service',
      on: 'Connected', onDetail: 'Your traffic is encrypted',
      off: 'Not connected', offDetail: 'Your connection is not protected',
      connecting: 'Connecting…', disconnecting: 'Disconnecting…',
      error: 'Service unavailable', errorDetail: 'The Quorvex service did not answer',
      hintOn: 'Tap to disconnect', hintOff: 'Tap to connect',
      location: 'Location', location_value: 'Automatic · Fastest', protocol: 'Protocol',
      footer: 'Your privacy, protected.'
    },
    zh: {
      checking: '正在检查…', checkingDetail: '正在连接 Quorvex 服务',
      on: '已连接', onDetail: '您的流量已加密',
      off: '未连接', offDetail: '您的连接未受保护',
      connecting: '正在连接…', disconnecting: '正在断开…',
      error: '服务不可用', errorDetail: 'Quorvex 服务没有响应',
      hintOn: '点击断开', hintOff: '点击连接',
      location: '位置', location_value: '自动 · 最快', protocol: '协议',
      footer: '守护您的隐私。'
    }
  };
  var lang = /^zh/i.test(navigator.language || '') ? 'zh' : 'en';
  var T = TEXTS[lang];

  var body = document.body;
  var sw = document.getElementById('vpn_switch');
  var title = document.getElementById('state_title');
  var detail = document.getElementById('state_detail');
  var hint = document.getElementById('switch_hint');
  var pending = 0;
  var queue = Promise.resolve();

  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (el) {
    var key = el.getAttribute('data-text');
    if (T[key]) { el.textContent = T[key]; }
  });

  function show(state, titleText, detailText) {
    body.setAttribute('data-state', state);
    title.textContent = titleText;
    detail.textContent = detailText;
    hint.textContent = sw.checked ? T.hintOn : T.hintOff;
  }

  function api(method, name) {
    // Relative names, as the desktop front end uses them too.
    return fetch(name, { method: method, cache: 'no-store', headers: { Accept: 'application/json' } })
      .then(function (res) {
        if (!res.ok) { throw new Error('HTTP ' + res.status); }
        return res.text();
      })
      .then(function (text) { return JSON.parse(text); });
  }

  function refresh() {
    return api('GET', 'api/getTunnelStat').then(function (reply) {
      // Same rule as the desktop front end: only a numeric 0 means closed.
      var open = !(reply !== null && typeof reply === 'object' && reply.status === 0);
      sw.checked = open;
      if (open) { show('on', T.on, T.onDetail); } else { show('off', T.off, T.offDetail); }
    }, function () {
      show('error', T.error, T.errorDetail);
    }).then(function () {
      var n = Number(body.getAttribute('data-synced') || '0') + 1;
      body.setAttribute('data-synced', String(n));
    });
  }

  function settle() {
    pending -= 1;
    if (pending === 0) { body.removeAttribute('data-busy'); }
  }

  sw.addEventListener('change', function () {
    var want = sw.checked;
    pending += 1;
    body.setAttribute('data-busy', '1');
    show(body.getAttribute('data-state'), want ? T.connecting : T.disconnecting, '');
    queue = queue.then(function () {
      return api('PUT', want ? 'api/connectLocation' : 'api/disconnectLocation')
        .then(null, function () { /* the re-read shows what happened */ })
        .then(refresh);
    }).then(settle, settle);
  });

  show('loading', T.checking, T.checkingDetail);
  queue = queue.then(refresh);
}());
